/*
 * Converts the client's preferences between memory and the JSON file, tagging a value with its
 * type on the way out and checking tag against value on the way in. Reading is all or nothing: one
 * entry that does not fit makes the whole file count as corrupt, and load() then renames it aside.
 * save() writes the complete set it is given, not a single change, so the caller must pass in
 * everything it wants kept.
 */
#include "services/config/preferences_file.h"

#include <cmath>
#include <utility>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QVariant>

namespace zelvane::client {
namespace {

constexpr int kFormat = 1;

// A JSON number parsed from digits alone is an integer; one with a fraction or exponent a real.
bool isInteger(const QJsonValue& value) { return value.toVariant().typeId() == QMetaType::LongLong; }

// Gives a value when tag and JSON kind agree, otherwise none, which makes parse() refuse the file.
// A "real" accepts a number without a fraction, so 3 loads as 3.0, while an "int" holding 3.5 is
// refused.
std::optional<PreferenceValue> valueOf(const QJsonObject& entry) {
  const QString type = entry.value(QStringLiteral("type")).toString();
  const QJsonValue value = entry.value(QStringLiteral("value"));
  if (type == QStringLiteral("text") && value.isString()) return value.toString();
  if (type == QStringLiteral("bool") && value.isBool()) return value.toBool();
  if (type == QStringLiteral("int") && isInteger(value)) return value.toInteger();
  if (type == QStringLiteral("real") && value.isDouble()) return value.toDouble();
  if (type == QStringLiteral("text_list") && value.isArray()) {
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
      if (!item.isString()) return std::nullopt;
      list.append(item.toString());
    }
    return list;
  }
  return std::nullopt;
}

QJsonObject entryOf(const PreferenceValue& value) {
  struct {
    QJsonObject operator()(const QString& text) const { return make("text", text); }
    QJsonObject operator()(bool flag) const { return make("bool", flag); }
    QJsonObject operator()(qint64 number) const { return make("int", number); }
    QJsonObject operator()(double number) const { return make("real", number); }
    QJsonObject operator()(const QStringList& list) const { return make("text_list", QJsonArray::fromStringList(list)); }
    static QJsonObject make(const char* type, const QJsonValue& json) {
      return {{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("value"), json}};
    }
  } visitor;
  return std::visit(visitor, value);
}

// The entries of a preferences file, or none when the bytes are not one.
std::optional<Preferences> parse(const QByteArray& bytes) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject root = document.object();
  // A missing or non-numeric format gives -1, which differs from kFormat, so such a file is
  // refused like one of another format.
  if (root.value(QStringLiteral("format")).toInteger(-1) != kFormat) return std::nullopt;
  const QJsonValue entries = root.value(QStringLiteral("entries"));
  if (!entries.isObject()) return std::nullopt;
  Preferences result;
  const QJsonObject object = entries.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it.value().isObject()) return std::nullopt;
    std::optional<PreferenceValue> value = valueOf(it.value().toObject());
    if (!value) return std::nullopt;
    result.insert(it.key(), std::move(*value));
  }
  return result;
}

}  // namespace

PreferencesFile::PreferencesFile(QString path) : path_(std::move(path)) {}

PreferencesFile::Loaded PreferencesFile::load() const {
  QFile file(path_);
  // No file yet is success with no entries, not a failure.
  if (!file.exists()) return {Loaded::Status::Ok, {}, {}, {}};
  if (!file.open(QIODevice::ReadOnly)) {
    return {Loaded::Status::Failed, {}, {}, QStringLiteral("cannot read %1: %2").arg(path_, file.errorString())};
  }
  const QByteArray bytes = file.readAll();
  file.close();
  if (std::optional<Preferences> entries = parse(bytes)) return {Loaded::Status::Ok, std::move(*entries), {}, {}};

  const QString stem = path_ + QStringLiteral(".corrupt-") + QString::number(QDateTime::currentMSecsSinceEpoch());
  QString keptAs = stem;
  // A name already taken gets a counter: for a time stamp of 5 the tries are ".corrupt-5",
  // ".corrupt-5-1", ".corrupt-5-2".
  for (int n = 1; QFile::exists(keptAs); ++n) keptAs = stem + QLatin1Char('-') + QString::number(n);
  // Failed instead of CorruptKept tells the caller that the bad file is still at path_, where a
  // save would replace it.
  if (!file.rename(keptAs)) {
    return {Loaded::Status::Failed, {}, {},
            QStringLiteral("cannot move the corrupt preferences file %1 aside: %2").arg(path_, file.errorString())};
  }
  return {Loaded::Status::CorruptKept, {}, keptAs, {}};
}

bool PreferencesFile::save(const Preferences& entries, QString& error) const {
  QJsonObject object;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    // JSON has no NaN or infinity. Qt would write null, and valueOf() would refuse that entry, and
    // with it the whole file, at the next load. The check comes before the file is opened, so the
    // stored one stays untouched.
    if (const double* number = std::get_if<double>(&it.value()); number && !std::isfinite(*number)) {
      error = QStringLiteral("%1 is not a finite number").arg(it.key());
      return false;
    }
    object.insert(it.key(), entryOf(it.value()));
  }
  const QJsonObject root{{QStringLiteral("format"), kFormat}, {QStringLiteral("entries"), object}};

  QSaveFile file(path_);
  // Owner-only before the first byte is written, whatever the umask.
  if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    error = QStringLiteral("cannot write %1: %2").arg(path_, file.errorString());
    return false;
  }
  // The result is not looked at here: QSaveFile remembers a failed write, and commit() then
  // returns false and leaves the old file in place.
  file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
  if (!file.commit()) {
    error = QStringLiteral("cannot write %1: %2").arg(path_, file.errorString());
    return false;
  }
  return true;
}

}  // namespace zelvane::client
