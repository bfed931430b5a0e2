/*
 * Keeps lookup answers as JSON texts in the preference storage and turns them back into results.
 * store writes an answer with the current wall time; find parses it, checks its shape and then its
 * age, and removes what fails either check. The two methods share the key from keyFor and the JSON
 * names, so a name changed in one must change in the other.
 */
#include "services/cloud/lookup_cache.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("LookupService");

qint64 millisecondsOf(Clock::WallTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// An absent object is written as JSON null, which objectOrNone reads back as absent.
QJsonValue orNull(const std::optional<QJsonObject>& object) { return object ? QJsonValue(*object) : QJsonValue(); }

std::optional<QJsonObject> objectOrNone(const QJsonValue& value) {
  return value.isObject() ? std::optional<QJsonObject>(value.toObject()) : std::nullopt;
}

}  // namespace

LookupCache::LookupCache(StorageService& storage, const Clock& clock, Log& log)
    : storage_(storage), clock_(clock), log_(log) {}

// Replaces an earlier entry of the same domain. Neither success nor the URL is checked here, but
// find discards an entry whose URL is empty.
void LookupCache::store(const LookupResponse& response) {
  const QJsonObject entry{
      {QStringLiteral("response"),
       QJsonObject{{QStringLiteral("success"), response.success},
                   {QStringLiteral("type"), response.type},
                   {QStringLiteral("address"), response.address},
                   {QStringLiteral("domain"), response.domain},
                   {QStringLiteral("serverlistaddress"), response.serverListUrl},
                   {QStringLiteral("timestamp"), response.timestamp},
                   {QStringLiteral("latency"), response.latency},
                   {QStringLiteral("saasInfo"), orNull(response.saasInfo)},
                   {QStringLiteral("controllerInfo"), orNull(response.controllerInfo)}}},
      {QStringLiteral("cachedAt"), millisecondsOf(clock_.wallNow())}};
  const QString text = QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact));
  if (!storage_.setString(keyFor(response.domain), text)) {
    log_.warning(kModule, QStringLiteral("Failed to cache lookup result for domain: ") + response.domain);
  }
}

std::optional<LookupResult> LookupCache::find(const QString& domain) {
  const QString key = keyFor(domain);
  const std::optional<QString> text = storage_.getString(key);
  if (!text) return std::nullopt;

  QJsonParseError error{};
  // Text that does not parse gives an empty object, so the reads below yield undefined or empty
  // values and the single check after them covers every case.
  const QJsonObject entry = QJsonDocument::fromJson(text->toUtf8(), &error).object();
  const QJsonValue cachedAt = entry.value(QStringLiteral("cachedAt"));
  const QJsonObject response = entry.value(QStringLiteral("response")).toObject();
  const QString url = response.value(QStringLiteral("serverlistaddress")).toString();
  if (error.error != QJsonParseError::NoError || !cachedAt.isDouble() || url.isEmpty()) {
    log_.warning(kModule, QStringLiteral("Unreadable lookup cache entry removed for domain: ") + domain);
    storage_.remove(key);
    return std::nullopt;
  }

  const auto age = std::chrono::milliseconds(millisecondsOf(clock_.wallNow()) - static_cast<qint64>(cachedAt.toDouble()));
  // A negative age means the clock was set back after storing; such an entry counts as expired, or
  // it could outlive its 7 days. The limit is 604800000 ms: an age of 604799999 still serves,
  // 604800000 does not.
  if (age < std::chrono::milliseconds::zero() || age >= kLifetime) {
    log_.info(kModule, QStringLiteral("Expired lookup cache entry removed for domain: ") + domain);
    if (!storage_.remove(key)) log_.warning(kModule, QStringLiteral("Failed to remove lookup cache entry of domain: ") + domain);
    return std::nullopt;
  }

  LookupResult result;
  result.serverListUrl = url;
  result.completeDomain = response.value(QStringLiteral("domain")).toString();
  // The domain asked for, while completeDomain comes from the stored answer; isFuzzyMatch keeps
  // its default of false.
  result.originalDomain = domain;
  result.serviceType = response.value(QStringLiteral("type")).toString();
  result.saasInfo = objectOrNone(response.value(QStringLiteral("saasInfo")));
  result.controllerInfo = objectOrNone(response.value(QStringLiteral("controllerInfo")));
  return result;
}

}  // namespace zelvane::client
