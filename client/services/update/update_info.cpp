/*
 * Turns update records from JSON into UpdateInfo and back, and decides whether a record may be
 * downloaded or installed. Text goes through fromText, which lets QJsonDocument parse it, passes
 * the object to one of two readers and then restores the order of the release notes, which
 * QJsonObject has sorted. The reader for saved records starts from the one for service answers and
 * adds the client's own keys. Missing or wrongly typed keys become absent or default values
 * instead of errors, so a parsed record still has to pass isValid, canDownload or canInstall.
 */
#include "services/update/update_info.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QJsonDocument>
#include <QJsonValue>
#include <nlohmann/json.hpp>

#include "services/update/update_service.h"

namespace zelvane::client {
namespace {

// Indexed by the enumerator's value, so the order must match UpdateStatus: entry 4 is "downloaded"
// because UpdateStatus::Downloaded is 4. toJson saves these names, so renaming one makes records
// already saved with it read as None.
constexpr std::array kStatusNames{"none",      "checking",  "available", "downloading", "downloaded",
                                  "installing", "installed", "failed",    "skipped",     "cancelled"};

// A value of another kind than the key's reads as absent.
std::optional<QString> optionalText(const QJsonObject& json, const QString& key) {
  const QJsonValue value = json.value(key);
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

// Only a JSON boolean counts: the text "true" or the number 1 reads as false.
bool flag(const QJsonObject& json, const QString& key) { return json.value(key).toBool(false); }

// Whole numbers only, as far as a double holds them exactly.
std::optional<qint64> wholeNumber(const QJsonObject& json, const QString& key) {
  const QJsonValue value = json.value(key);
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  // 12.0 passes and 12.5 does not. The bound of 2^53 also keeps the cast below within the range of
  // qint64.
  if (number != std::trunc(number) || std::abs(number) > 9007199254740992.0) return std::nullopt;
  return static_cast<qint64>(number);
}

// A missing or non-object "releaseNotes" gives an empty list. The pairs come out sorted by key
// here; fromText puts them back in text order.
QList<std::pair<QString, QString>> notesOf(const QJsonObject& json) {
  QList<std::pair<QString, QString>> notes;
  const QJsonObject map = json.value(QStringLiteral("releaseNotes")).toObject();
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it.value().isString()) notes.append({it.key(), it.value().toString()});
  }
  return notes;
}

// An absent value leaves its key out, while an empty one is written as "", so the two stay
// distinct when read back.
void putText(QJsonObject& json, const QString& key, const std::optional<QString>& value) {
  if (value) json.insert(key, *value);
}

// The keys of "releaseNotes" in the order the text gives them. Only called on text that
// QJsonDocument read (so its depth is bounded).
QStringList noteOrder(const QByteArray& text) {
  QStringList order;
  // The last argument turns parse exceptions off: bad text gives a discarded value, which the
  // is_object test below rejects.
  const auto document = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
  if (!document.is_object()) return order;
  const auto notes = document.find("releaseNotes");
  if (notes == document.end() || !notes->is_object()) return order;
  for (const auto& [key, value] : notes->items()) order.append(QString::fromStdString(key));
  return order;
}

// Keys whose value was no text are in `order` but not in the notes; they match nothing and drop
// out. For the order zh, x, en and the sorted notes en, zh, the result is zh, en.
void reorderNotes(UpdateInfo& info, const QStringList& order) {
  QList<std::pair<QString, QString>> ordered;
  for (const QString& key : order) {
    for (const auto& note : info.releaseNotes) {
      if (note.first == key) {
        ordered.append(note);
        break;
      }
    }
  }
  // Replaces the list only when every note found its place; with an empty order, for example, the
  // sorted notes stay.
  if (ordered.size() == info.releaseNotes.size()) info.releaseNotes = std::move(ordered);
}

// Shared by both text readers, with `read` choosing the keys. The text is parsed a second time in
// noteOrder because the QJsonObject no longer knows the original order.
template <typename Read>
UpdateInfo fromText(const QByteArray& text, Read read) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
  UpdateInfo info = read(document.object());
  reorderNotes(info, noteOrder(text));
  return info;
}

}  // namespace

QString updateStatusName(UpdateStatus status) {
  // at() throws for a value outside the enum instead of reading past the table.
  return QString::fromLatin1(kStatusNames.at(static_cast<std::size_t>(status)));
}

// The match is exact and case-sensitive. An empty name, which a saved record without a status
// passes in, also ends as None.
UpdateStatus updateStatusFromName(const QString& name) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (name == QLatin1String(kStatusNames[i])) return static_cast<UpdateStatus>(i);
  }
  return UpdateStatus::None;
}

bool UpdateInfo::isValid() const {
  const auto given = [](const std::optional<QString>& value) { return value && !value->isEmpty(); };
  return !updateAvailable || (given(version) && given(downloadUrl) && given(hash) && given(hashType));
}

// updateAvailable is tested separately because isValid also accepts a record without an update.
// Failed is allowed so that a failed download can be tried again.
bool UpdateInfo::canDownload() const {
  return updateAvailable && isValid() && (status == UpdateStatus::Available || status == UpdateStatus::Failed);
}

bool UpdateInfo::canInstall() const {
  return updateAvailable && status == UpdateStatus::Downloaded && localFilePath && !localFilePath->isEmpty();
}

// The wanted names form the outer loop, so their preference outranks the order of the notes. With
// notes for en and zh, "en_US" finds en through its language part and "fr_FR" falls to zh.
QString UpdateInfo::releaseNotesFor(const QString& localeName) const {
  if (releaseNotes.isEmpty()) return {};
  const QString language = localeName.section(QLatin1Char('_'), 0, 0);
  for (const QString& wanted : {localeName, language, QStringLiteral("zh")}) {
    for (const auto& [locale, text] : releaseNotes) {
      if (locale == wanted) return text;
    }
  }
  return releaseNotes.first().second;
}

UpdateInfo UpdateInfo::fromServiceAnswer(const QJsonObject& answer) {
  UpdateInfo info;
  info.updateAvailable = flag(answer, QStringLiteral("updateAvailable"));
  info.version = optionalText(answer, QStringLiteral("version"));
  info.downloadUrl = optionalText(answer, QStringLiteral("downloadUrl"));
  info.hash = optionalText(answer, QStringLiteral("hash"));
  info.hashType = optionalText(answer, QStringLiteral("hashType"));
  info.signature = optionalText(answer, QStringLiteral("signature"));
  info.releaseNotes = notesOf(answer);
  info.forceUpdate = flag(answer, QStringLiteral("forceUpdate"));
  const std::optional<qint64> size = wholeNumber(answer, QStringLiteral("fileSize"));
  // A negative size counts as not known.
  if (size && *size >= 0) info.fileSize = size;
  if (info.updateAvailable) info.status = UpdateStatus::Available;
  return info;
}

UpdateInfo UpdateInfo::fromSavedRecord(const QJsonObject& record) {
  UpdateInfo info = fromServiceAnswer(record);
  // Overwrites the Available that fromServiceAnswer may have set, even with None when the record
  // has no status.
  info.status = updateStatusFromName(record.value(QStringLiteral("status")).toString());
  info.localFilePath = optionalText(record, QStringLiteral("localFilePath"));
  if (const std::optional<QString> time = optionalText(record, QStringLiteral("lastCheckTime"))) {
    const QDateTime parsed = QDateTime::fromString(*time, Qt::ISODateWithMs);
    if (parsed.isValid()) info.lastCheckTime = parsed;
  }
  info.skipCount = static_cast<int>(wholeNumber(record, QStringLiteral("skipCount")).value_or(0));
  const double progress = record.value(QStringLiteral("downloadProgress")).toDouble(0.0);
  // Finiteness is tested first because std::clamp would let NaN through; 1.7 becomes 1.0 and -0.2
  // becomes 0.0.
  info.downloadProgress = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
  info.errorMessage = optionalText(record, QStringLiteral("errorMessage"));
  return info;
}

QJsonObject UpdateInfo::toJson() const {
  QJsonObject json;
  json.insert(QStringLiteral("updateAvailable"), updateAvailable);
  putText(json, QStringLiteral("version"), version);
  putText(json, QStringLiteral("downloadUrl"), downloadUrl);
  putText(json, QStringLiteral("hash"), hash);
  putText(json, QStringLiteral("hashType"), hashType);
  putText(json, QStringLiteral("signature"), signature);
  if (!releaseNotes.isEmpty()) {
    QJsonObject notes;
    for (const auto& [locale, text] : releaseNotes) notes.insert(locale, text);
    json.insert(QStringLiteral("releaseNotes"), notes);
  }
  json.insert(QStringLiteral("forceUpdate"), forceUpdate);
  json.insert(QStringLiteral("status"), updateStatusName(status));
  putText(json, QStringLiteral("localFilePath"), localFilePath);
  if (lastCheckTime) json.insert(QStringLiteral("lastCheckTime"), lastCheckTime->toLocalTime().toString(Qt::ISODateWithMs));
  json.insert(QStringLiteral("skipCount"), skipCount);
  json.insert(QStringLiteral("downloadProgress"), downloadProgress);
  // The double is exact up to 2^53, the same limit wholeNumber applies when reading.
  if (fileSize) json.insert(QStringLiteral("fileSize"), static_cast<double>(*fileSize));
  putText(json, QStringLiteral("errorMessage"), errorMessage);
  return json;
}

UpdateInfo UpdateInfo::fromServiceAnswerText(const QByteArray& body) { return fromText(body, &fromServiceAnswer); }

UpdateInfo UpdateInfo::fromSavedText(const QByteArray& text) { return fromText(text, &fromSavedRecord); }

// Only the notes need rebuilding: the other keys keep the sorted order of toJson, and
// "releaseNotes" is replaced by an object filled in list order.
QByteArray UpdateInfo::toJsonText() const {
  const QByteArray sorted = QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
  auto document = nlohmann::ordered_json::parse(sorted.begin(), sorted.end());
  if (!releaseNotes.isEmpty()) {
    nlohmann::ordered_json notes = nlohmann::ordered_json::object();
    for (const auto& [locale, text] : releaseNotes) notes[locale.toStdString()] = text.toStdString();
    document["releaseNotes"] = std::move(notes);
  }
  // -1 writes one compact line, false keeps non-ASCII characters as UTF-8, and `replace`
  // substitutes invalid UTF-8 where dump would otherwise throw.
  const std::string text = document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

UpdateOutcome UpdateOutcome::cancelled() { return {Kind::Cancelled, QStringLiteral("用户取消了更新")}; }

}  // namespace zelvane::client
