/*
 * Keeps the list of used domains, newest first, as one JSON text under a single preference key.
 * Each public call makes sure the storage is initialised and reads the whole list; adding and
 * removing edit that copy and write it back whole. Removing a domain also runs the routing
 * callback, but only once the shortened list has been stored.
 */
#include "services/provisioning/domain_history_service.h"

#include <exception>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace zelvane::client {

namespace {

const QString kModule = QStringLiteral("DomainHistoryService");
const QString kKey = QStringLiteral("domain_history");

}  // namespace

DomainHistoryService::DomainHistoryService(StorageService& storage, Log& log, const Clock& clock,
                                           ClearRoutingSettings clearRoutingSettings)
    : storage_(storage), log_(log), clock_(clock), clearRoutingSettings_(std::move(clearRoutingSettings)) {}

void DomainHistoryService::ensureInitialized() {
  // The flag is set only by a successful initialisation, so after a failure the next call tries
  // again. Callers are not told and carry on to the storage either way.
  if (!initialized_) initialized_ = storage_.initialize();
}

QList<DomainHistoryService::Entry> DomainHistoryService::read() {
  const std::optional<QString> stored = storage_.getString(kKey);
  // Nothing stored yet is a normal start and gives an empty list without a warning.
  if (!stored || stored->isEmpty()) return {};
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
  QList<Entry> entries;
  bool readable = error.error == QJsonParseError::NoError && document.isArray();
  // One entry without a text "domain" discards the whole list: [{"domain": "a"}, {"timestamp": 2}]
  // yields nothing, not "a". For a document that is not an array the loop does not run.
  for (const QJsonValue& value : document.array()) {
    const QJsonValue domain = value.toObject().value(QStringLiteral("domain"));
    if (!domain.isString()) {
      readable = false;
      break;
    }
    // A missing or non-numeric timestamp becomes 0 and the entry is kept.
    entries.append({domain.toString(), static_cast<qint64>(value.toObject().value(QStringLiteral("timestamp")).toDouble())});
  }
  if (!readable) {
    log_.warning(kModule, QStringLiteral("Failed to parse history data, returning empty list"));
    return {};
  }
  return entries;
}

bool DomainHistoryService::write(const QList<Entry>& entries) {
  QJsonArray array;
  for (const Entry& entry : entries) {
    array.append(QJsonObject{{QStringLiteral("domain"), entry.domain}, {QStringLiteral("timestamp"), entry.timestamp}});
  }
  return storage_.setString(kKey, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

QStringList DomainHistoryService::getDomainList() {
  ensureInitialized();
  QStringList domains;
  for (const Entry& entry : read()) domains.append(entry.domain);
  log_.debug(kModule, QStringLiteral("Retrieved %1 domains from history").arg(domains.size()));
  return domains;
}

// False means only that the write failed; an empty domain changes nothing and still returns true.
bool DomainHistoryService::addDomain(const QString& domain) {
  ensureInitialized();
  const QString trimmed = domain.trimmed();
  if (trimmed.isEmpty()) {
    log_.warning(kModule, QStringLiteral("Attempted to add empty domain"));
    return true;
  }
  log_.debug(kModule, QStringLiteral("Adding domain to history: ") + trimmed);
  QList<Entry> entries = read();
  // The old entry goes before the new one is put in front, so a known domain moves up with a fresh
  // time: adding "b" to a, b, c gives b, a, c. The comparison is case-sensitive.
  entries.removeIf([&](const Entry& entry) { return entry.domain == trimmed; });
  const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow().time_since_epoch()).count();
  entries.prepend({trimmed, now});
  // Cuts from the end, where the oldest entries are. As duplicates are already gone, adding a
  // known domain to a full list pushes nobody out.
  if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
  if (!write(entries)) {
    log_.error(kModule, QStringLiteral("Failed to add domain to history: ") + domain, QStringLiteral("storage write failed"));
    return false;
  }
  log_.info(kModule, QStringLiteral("Domain added to history successfully: ") + trimmed);
  return true;
}

bool DomainHistoryService::removeDomain(const QString& domain) {
  ensureInitialized();
  const QString trimmed = domain.trimmed();
  if (trimmed.isEmpty()) {
    log_.warning(kModule, QStringLiteral("Attempted to remove empty domain"));
    return true;
  }
  log_.debug(kModule, QStringLiteral("Removing domain from history: ") + trimmed);
  QList<Entry> entries = read();
  // When no entry matched, the call succeeds without a write and without touching the routing
  // settings.
  if (entries.removeIf([&](const Entry& entry) { return entry.domain == trimmed; }) == 0) {
    log_.debug(kModule, QStringLiteral("Domain not found in history: ") + trimmed);
    return true;
  }
  if (!write(entries)) {
    log_.error(kModule, QStringLiteral("Failed to remove domain from history: ") + domain,
               QStringLiteral("storage write failed"));
    return false;
  }
  // The removal is already stored here, so an exception of whatever type from the callback is
  // logged and the result stays true. The callback may be unset.
  try {
    if (clearRoutingSettings_) clearRoutingSettings_(trimmed);
    log_.info(kModule, QStringLiteral("Routing settings and UI model cleared for domain: ") + trimmed);
  } catch (const std::exception& error) {
    log_.write(LogLevel::Warning, kModule, QStringLiteral("Failed to clear routing settings for domain: ") + trimmed,
               QString::fromUtf8(error.what()));
  } catch (...) {
    log_.warning(kModule, QStringLiteral("Failed to clear routing settings for domain: ") + trimmed);
  }
  log_.info(kModule, QStringLiteral("Domain and its routing settings removed successfully: ") + trimmed);
  return true;
}

}  // namespace zelvane::client
