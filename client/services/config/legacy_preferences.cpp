/*
 * Reads an older JSON preferences file and merges its entries into the caller's. The file is
 * parsed completely before `entries` is touched; then each value goes through legacyValue and keys
 * with a doubled prefix are removed.
 */
#include "services/config/legacy_preferences.h"

#include <optional>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include "services/config/secure_keys.h"

namespace zelvane::client {
namespace {

// No value means that the entry is skipped: null, an object, or a list with an element that is not
// a text. An empty list is kept.
std::optional<PreferenceValue> legacyValue(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool();
    // The stored type matters later: a typed getter such as LocalStorageService::getInt finds
    // nothing under a key that holds a real.
    case QJsonValue::Double:
      // Digits alone parse as an integer, anything with a fraction or exponent as a real.
      if (value.toVariant().typeId() == QMetaType::LongLong) return value.toInteger();
      return value.toDouble();
    case QJsonValue::Array: {
      QStringList list;
      for (const QJsonValue& item : value.toArray()) {
        if (!item.isString()) return std::nullopt;
        list.append(item.toString());
      }
      return list;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

bool mergeLegacyPreferences(const QString& legacyFile, QStringView prefix, Preferences& entries, Log& log,
                            const QString& logModule) {
  QFile file(legacyFile);
  QJsonObject legacy;
  // A missing or empty file leaves `legacy` empty, but the clean-up below still runs.
  if (file.exists() && file.size() > 0) {
    if (!file.open(QIODevice::ReadOnly)) {
      log.warning(logModule, QStringLiteral("Cannot read the preferences of the older installation %1: %2")
                                 .arg(legacyFile, file.errorString()));
      return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
      log.warning(logModule,
                  QStringLiteral("The preferences of the older installation are not a JSON object, nothing migrated: %1")
                      .arg(legacyFile));
      return false;
    }
    legacy = document.object();
  }

  int migrated = 0;
  for (auto it = legacy.begin(); it != legacy.end(); ++it) {
    const QString key = it.key().startsWith(prefix) ? it.key().mid(prefix.size()) : it.key();
    // Tested after the prefix is off, as a prefixed secure key might not be recognised.
    if (isSecureKey(key)) continue;
    if (std::optional<PreferenceValue> value = legacyValue(it.value())) {
      // insert replaces an existing entry of the same key, so the older installation's value wins.
      entries.insert(key, std::move(*value));
      ++migrated;
    }
  }
  // `prefix` must not be empty: every key begins with an empty text, and the loop would erase all
  // entries.
  const QString twice = prefix.toString() + prefix.toString();
  for (auto it = entries.begin(); it != entries.end();) {
    it = it.key().startsWith(twice) ? entries.erase(it) : std::next(it);
  }
  if (migrated > 0) {
    log.info(logModule, QStringLiteral("Migrated %1 preferences of the older installation").arg(migrated));
  }
  return true;
}

}  // namespace zelvane::client
