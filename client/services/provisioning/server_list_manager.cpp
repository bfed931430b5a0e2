/*
 * Keeps the lookup results per domain and drives the chain from them to a loaded server list:
 * download through the file manager, reload on the backend, then parsing of the stored file. The
 * steps of a chain run with the manager as their context, and the caller's callback is wrapped so
 * that it is dropped once the caller's own context is gone. The IP filter takes a similar route
 * but skips the download window, and its state changes only after the backend has confirmed. A
 * lookup has to be stored with cacheLookupResult before the cache-based calls, the IP filter and
 * the branding can find a domain's provisioning data.
 */
#include "services/provisioning/server_list_manager.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>

#include "services/provisioning/queued_call.h"

namespace zelvane::client {

namespace {

const QString kModule = QStringLiteral("ServerListManager");
// Used both as the config type given to the file manager and as the key inside the provisioning
// object's "url".
const QString kIpFilter = QStringLiteral("ipfilter");

// `done`, called only while `context` lives: the steps in between run with the manager as their
// context.
template <typename T>
ApiDone<T> guarded(QObject* context, ApiDone<T> done) {
  // The QPointer turns null when the context is destroyed, so a late result is dropped instead of
  // reaching a dead caller. The manager's own bookkeeping in the steps before still happens.
  return [caller = QPointer<QObject>(context), done = std::move(done)](ApiResult<T> result) {
    if (caller) done(std::move(result));
  };
}

template <typename T>
ApiResult<T> failure(int code, const QString& type, const QString& message) {
  return ApiResult<T>::failure(ApiException(code, type, message));
}

}  // namespace

ServerListManager::ServerListManager(ConfigFileManager& files, BrandingService& branding, ApiService& api,
                                     StorageService& storage, DeviceSaltManager& salts, const Clock& clock, Log& log,
                                     QObject* parent)
    : QObject(parent),
      files_(files),
      branding_(branding),
      api_(api),
      storage_(storage),
      salts_(salts),
      clock_(clock),
      log_(log) {}

void ServerListManager::cacheLookupResult(const QString& keyDomain, const QString& completeDomain,
                                          const QString& originalDomain, const QString& serverListUrl,
                                          const QString& serviceType, bool isFuzzyMatch,
                                          const std::optional<QJsonObject>& controllerInfo,
                                          const std::optional<QJsonObject>& saasInfo) {
  const LookupResult result{.serverListUrl = serverListUrl,
                            .completeDomain = completeDomain,
                            .originalDomain = originalDomain,
                            .isFuzzyMatch = isFuzzyMatch,
                            .serviceType = serviceType,
                            .saasInfo = saasInfo,
                            .controllerInfo = controllerInfo};
  lookups_.insert(keyDomain, result);
  initialised_.insert(keyDomain);
  // After a fuzzy match later calls may use either the typed key or the completed domain, so both
  // find the same result. An empty or identical complete domain adds no second entry.
  if (isFuzzyMatch && !completeDomain.isEmpty() && completeDomain != keyDomain) {
    lookups_.insert(completeDomain, result);
    initialised_.insert(completeDomain);
  }
}

std::optional<LookupResult> ServerListManager::getCachedLookupResult(const QString& domain) const {
  const auto found = lookups_.constFind(domain);
  if (found == lookups_.cend()) return std::nullopt;
  return *found;
}

// A lookup may be stored without a server-list URL; such a domain has an entry but does not count
// as cached, since there would be nothing to download from.
bool ServerListManager::isDomainConfigCached(const QString& domain) const {
  const auto found = lookups_.constFind(domain);
  return initialised_.contains(domain) && found != lookups_.cend() && !found->serverListUrl.isEmpty();
}

std::optional<QJsonObject> ServerListManager::provisioningOf(const QString& domain) const {
  const auto found = lookups_.constFind(domain);
  if (found == lookups_.cend()) return std::nullopt;
  return found->provisioning();
}

std::optional<QString> ServerListManager::deviceUuid() { return salts_.getDeviceUuid(); }

// Makes `domain` the active one and detects a change. The same domain gets a branding check only
// while no logo path is stored for it; a changed one gets it at once and loses every download
// time. The branding result is not awaited, hence the null callback.
void ServerListManager::noteActiveDomain(const QString& domain) {
  // The domain in storage is read as the starting point once, at the first call. After a restart
  // with the same domain this avoids treating it as a change.
  if (!started_) {
    started_ = true;
    if (const std::optional<QString> stored = storage_.getString(QStringLiteral("domain")); stored && !stored->isEmpty()) {
      activeDomain_ = stored;
    }
  }
  if (activeDomain_ == domain) {
    const std::optional<QString> logo = storage_.getString(QStringLiteral("logo_path_") + domain);
    if (!logo || logo->isEmpty()) branding_.checkAndUpdateBranding(domain, provisioningOf(domain), this, nullptr);
  } else {
    if (!activeDomain_) {
      const std::optional<QString> stored = storage_.getString(QStringLiteral("domain"));
      // With no domain remembered, only a different, non-empty stored one counts as a switch; a
      // first domain on an empty store gives false.
      domainSwitched_ = stored && !stored->isEmpty() && *stored != domain;
    } else {
      // The flag stays set when the same domain is noted again, until clearDomainSwitched is
      // called. Going from A to B and back to A leaves it true.
      domainSwitched_ = true;
    }
    // Cleared for all domains, not just the new one, so returning to an earlier domain within 10
    // seconds downloads again.
    downloadTimes_.clear();
    branding_.checkAndUpdateBranding(domain, provisioningOf(domain), this, nullptr);
  }
  activeDomain_ = domain;
}

void ServerListManager::checkAndUpdateServerList(const QString& domain, const QString& url,
                                                 const std::optional<QJsonObject>& provisioning, const QString& type,
                                                 QObject* context, ApiDone<void> done) {
  // Has to come before the window check, because a domain change empties downloadTimes_ and
  // thereby forces the download.
  noteActiveDomain(domain);
  const QString key = domain + QLatin1Char('_') + type;
  const auto last = downloadTimes_.constFind(key);
  // The comparison is strict: after a download recorded at second 100, a check at 109 is skipped
  // and one at 110 downloads again.
  if (last != downloadTimes_.cend() && clock_.now() - *last < kDownloadWindow) {
    // Queued even though the answer is known, so the callback does not run inside the caller's own
    // call.
    queueCall(context, [done] { done(ApiResult<void>::success()); });
    return;
  }
  files_.downloadAndSaveConfig(
      domain, type, url, provisioning, this,
      [this, domain, type, key, done = guarded(context, std::move(done))](const ApiResult<bool>& result) {
        if (result.ok()) {
          // The window starts when the download has succeeded, not when it was requested. A
          // failure records nothing, so the next check tries the network again even if the stored
          // version was used.
          downloadTimes_.insert(key, clock_.now());
          return done(ApiResult<void>::success());
        }
        log_.warning(kModule, QStringLiteral("Failed to download ") + type + QStringLiteral(" for domain: ") + domain +
                                  QStringLiteral(", checking local cache"));
        const std::optional<QString> version = files_.getCurrentVersion(domain, type);
        // With no stored version to fall back on, the caller gets the download's own error, not
        // one about the missing version.
        if (!version) return done(ApiResult<void>::failure(result.error()));
        log_.info(kModule, QStringLiteral("Using cached ") + type + QStringLiteral(" for domain: ") + domain +
                               QStringLiteral(" (version: ") + *version + QLatin1Char(')'));
        done(ApiResult<void>::success());
      });
}

// Runs download check, backend reload and file parsing in sequence, each started from the callback
// of the one before. An error ends the chain, except a failed reload while the backend is not
// initialised.
void ServerListManager::getServerList(const QString& domain, const QString& url,
                                      const std::optional<QJsonObject>& controllerInfo,
                                      const std::optional<QJsonObject>& saasInfo, const QString& type,
                                      QObject* context, ApiDone<QList<Server>> done) {
  // Wrapped once here and then copied into the nested callbacks, so whichever step ends the chain
  // checks the caller's context.
  auto finish = guarded(context, std::move(done));
  checkAndUpdateServerList(
      domain, url, saasInfo ? saasInfo : controllerInfo, type, this, [this, domain, type, finish](ApiResult<void> checked) {
        if (!checked.ok()) return finish(ApiResult<QList<Server>>::failure(checked.error()));
        sendReload(domain, type, this, [this, domain, type, finish](ApiResult<void> reloaded) {
          // Before the first login the backend may not run yet: the login starts it and pushes
          // the list again, so the domain step must not fail for it.
          if (!reloaded.ok() && api_.isInitialized()) return finish(ApiResult<QList<Server>>::failure(reloaded.error()));
          if (!reloaded.ok()) {
            log_.warning(kModule, QStringLiteral("Backend not available yet, the server list is pushed at login"));
          }
          // Checked here as well because a reload refused for a missing version also gets past the
          // test above while the backend is not initialised.
          const std::optional<QString> version = files_.getCurrentVersion(domain, type);
          if (!version) {
            return finish(failure<QList<Server>>(1201, QStringLiteral("no_version"),
                                                 QStringLiteral("No ") + type +
                                                     QStringLiteral(" version available for domain: ") + domain));
          }
          const std::optional<QJsonObject> file = files_.loadConfigFile(domain, type, *version);
          if (!file) {
            return finish(failure<QList<Server>>(
                1202, QStringLiteral("load_failed"),
                QStringLiteral("Failed to load ") + type + QStringLiteral(" configuration for domain: ") + domain +
                    QStringLiteral(", version: ") + *version));
          }
          const QJsonValue list = file->value(QStringLiteral("serverlist"));
          // A missing key gives an undefined value and fails here too. An empty array is valid and
          // ends in success with no servers.
          if (!list.isArray()) {
            return finish(failure<QList<Server>>(1202, QStringLiteral("invalid_format"),
                                                 QStringLiteral("Invalid ") + type +
                                                     QStringLiteral(" format: missing serverlist")));
          }
          QList<Server> servers;
          // An element that is not an object is not skipped: it reaches fromJson as an empty
          // object, so the result has as many entries as the array.
          for (const QJsonValue& element : list.toArray()) servers.append(Server::fromJson(element.toObject()));
          finish(ApiResult<QList<Server>>::success(servers));
        });
      });
}

void ServerListManager::getServerListFromCache(const QString& domain, QObject* context, ApiDone<QList<Server>> done) {
  if (!isDomainConfigCached(domain)) {
    queueCall(context, [domain, done] {
      done(failure<QList<Server>>(1201, QStringLiteral("not_cached"),
                                  QStringLiteral("Domain config not cached for: ") + domain +
                                      QStringLiteral(". Please call UnifiedServerService.initializeDomainConfig() first.")));
    });
    return;
  }
  // The check above ensures the entry exists, so operator[] does not insert one. The reference
  // points into the hash and its fields are passed on by reference, so nothing may change lookups_
  // until getServerList has returned.
  const LookupResult& lookup = lookups_[domain];
  getServerList(domain, lookup.serverListUrl, lookup.controllerInfo, lookup.saasInfo, lookup.serviceType, context,
                std::move(done));
}

void ServerListManager::reloadServerListOnBackend(const QString& domain, const QString& type, QObject* context,
                                                  ApiDone<void> done) {
  sendReload(domain, type, context, std::move(done));
}

// Asks the backend to load whatever version is stored now; it downloads nothing. What the request
// needs is gathered first, and a missing piece ends the call with a queued failure before the
// backend is contacted.
void ServerListManager::sendReload(const QString& domain, const QString& type, QObject* context, ApiDone<void> done) {
  // Takes a copy of `done`, because the original is moved into the backend callback further down.
  const auto refuse = [context, done](ApiResult<void> result) {
    queueCall(context, [done, result = std::move(result)] { done(result); });
  };
  const std::optional<QString> version = files_.getCurrentVersion(domain, type);
  if (!version) {
    return refuse(failure<void>(1201, QStringLiteral("no_version"),
                                QStringLiteral("No ") + type + QStringLiteral(" version available for reload")));
  }
  const std::optional<QString> path = files_.getConfigFilePath(domain, type, *version);
  const std::optional<QString> uuid = deviceUuid();
  if (!path || !uuid) {
    // When both are missing, the message names the path, since that is tested first.
    return refuse(failure<void>(1, QStringLiteral("storage_error"),
                                path ? QStringLiteral("Device UUID unavailable")
                                     : QStringLiteral("No config file path for ") + type + QStringLiteral(" version ") +
                                           *version));
  }
  log_.debug(kModule, QStringLiteral("Reloading ") + type + QStringLiteral(" from the configs folder ") +
                          QFileInfo(*path).absolutePath());
  // The manager is the context here, so a failed reload is logged even when the caller has gone in
  // the meantime.
  api_.reloadConfig({domain, *version, *path, *uuid, type}, this,
                    [this, type, done = guarded(context, std::move(done))](const ApiResult<void>& result) {
                      if (!result.ok()) {
                        log_.error(kModule, QStringLiteral("Failed to reload ") + type + QStringLiteral(" on backend"),
                                   result.error().message());
                      }
                      done(result);
                    });
}

// Chooses between clearing and loading by the provisioning URL: none or an empty one means the
// backend should hold no rules for the domain. Clearing reports success in every case, while
// loading passes its errors on. No download window applies, so each call with a URL requests the
// file.
void ServerListManager::reloadIpFilterOnBackend(const QString& domain, QObject* context, ApiDone<void> done) {
  auto finish = guarded(context, std::move(done));
  const std::optional<QString> url = getIpFilterUrl(domain);
  if (!url || url->isEmpty()) {
    const std::optional<QString> uuid = deviceUuid();
    if (!uuid) {
      // Without the device UUID no clear request is sent, so the recorded state is left as it was.
      log_.warning(kModule, QStringLiteral("Failed to clear IP filter on backend: Device UUID unavailable"));
      queueCall(this, [finish] { finish(ApiResult<void>::success()); });
      return;
    }
    api_.clearIpFilter(domain, *uuid, this, [this, domain, finish](const ApiResult<void>& result) {
      // The state is reset only once the backend has confirmed. After a failure it may still hold
      // the old rules, and the state goes on describing them.
      if (result.ok()) {
        resetDomainState(domain);
      } else {
        log_.warning(kModule, QStringLiteral("Failed to clear IP filter on backend for domain: ") + domain);
      }
      finish(ApiResult<void>::success());
    });
    return;
  }
  files_.downloadAndSaveConfig(
      domain, kIpFilter, *url, provisioningOf(domain), this, [this, domain, finish](const ApiResult<bool>& result) {
        // Read before looking at the result because both outcomes need it: after a success to
        // reload, after a failure as the fallback.
        std::optional<QString> version = files_.getCurrentVersion(domain, kIpFilter);
        if (!result.ok()) {
          log_.warning(kModule, QStringLiteral("Failed to download ipfilter for domain: ") + domain +
                                    QStringLiteral(", checking local cache"));
          if (!version) return finish(ApiResult<void>::failure(result.error()));
          log_.info(kModule, QStringLiteral("Using cached ipfilter for domain: ") + domain + QStringLiteral(" (version: ") +
                                 *version + QLatin1Char(')'));
        }
        // Reached without a version only after a successful download; there is nothing to load
        // then, so neither backend nor state is touched.
        if (!version) return finish(ApiResult<void>::success());
        // sendReload reads the stored version itself within this same call. The copy kept here
        // lets the state name that version even if a newer one is stored before the backend
        // answers.
        sendReload(domain, kIpFilter, this, [this, domain, version = *version, finish](const ApiResult<void>& reloaded) {
          if (reloaded.ok()) markIpFilterReloaded(domain, version);
          finish(reloaded);
        });
      });
}

std::optional<QString> ServerListManager::getIpFilterUrl(const QString& domain) const {
  const std::optional<QJsonObject> provisioning = provisioningOf(domain);
  if (!provisioning) return std::nullopt;
  // A missing "url" object reads as an empty one, so it ends as none, like a value that is not a
  // string. An empty string is returned as it is, and the callers test for it.
  const QJsonValue url = provisioning->value(QStringLiteral("url")).toObject().value(kIpFilter);
  if (!url.isString()) return std::nullopt;
  return url.toString();
}

bool ServerListManager::hasIpFilterSupport(const QString& domain) const {
  const std::optional<QString> url = getIpFilterUrl(domain);
  return url && !url->isEmpty();
}

bool ServerListManager::hasIpFilterConfig(const QString& domain) const {
  // A loaded set with no rules gives false here, although getIpFilterInfo still reports it.
  return ipFilter_.domain == domain && ipFilter_.hasConfig && ipFilter_.inclusiveCount + ipFilter_.exclusiveCount > 0;
}

std::optional<QJsonObject> ServerListManager::getIpFilterInfo() const {
  if (!ipFilter_.hasConfig || !ipFilter_.domain) return std::nullopt;
  return QJsonObject{{QStringLiteral("domain"), *ipFilter_.domain},
                     {QStringLiteral("version"), ipFilter_.version.value_or(QStringLiteral("unknown"))},
                     {QStringLiteral("inclusive_count"), ipFilter_.inclusiveCount},
                     {QStringLiteral("exclusive_count"), ipFilter_.exclusiveCount},
                     {QStringLiteral("has_config"), ipFilter_.hasConfig}};
}

void ServerListManager::markIpFilterReloaded(const QString& domain, const QString& version) {
  // An unreadable file becomes an empty object, giving 0 for both counts while the set is still
  // marked as loaded. With 3 inclusive entries and no "exclusive" array the counts are 3 and 0.
  const QJsonObject file = files_.loadConfigFile(domain, kIpFilter, version).value_or(QJsonObject());
  ipFilter_ = {domain, true, version, static_cast<int>(file.value(QStringLiteral("inclusive")).toArray().size()),
               static_cast<int>(file.value(QStringLiteral("exclusive")).toArray().size())};
  log_.info(kModule, QStringLiteral("IP filter reloaded for domain: %1 (version: %2, inclusive: %3, exclusive: %4)")
                         .arg(domain, version)
                         .arg(ipFilter_.inclusiveCount)
                         .arg(ipFilter_.exclusiveCount));
}

void ServerListManager::resetDomainState(const QString& domain) {
  // Another domain's state is left alone, so a late clear for an old domain cannot wipe the rules
  // recorded for the current one.
  if (ipFilter_.domain == domain) ipFilter_ = {};
}

void ServerListManager::resetDownloadState(const QString& domain) {
  // The keys must be built as in checkAndUpdateServerList. A type not listed here would keep its
  // window, and a check within 10 seconds would skip the download.
  for (const char* type : {"serverlist", "saas", "controller", "ipfilter", "appfilter"}) {
    downloadTimes_.remove(domain + QLatin1Char('_') + QLatin1String(type));
  }
}

void ServerListManager::checkAndUpdateBranding(const QString& domain, QObject* context, BrandingService::Done done) {
  // A domain without a stored lookup is still checked, just with no provisioning object.
  branding_.checkAndUpdateBranding(domain, provisioningOf(domain), context, std::move(done));
}

void ServerListManager::getLogo(const QString& domain, QObject* context, BrandingService::Done done) {
  checkAndUpdateBranding(domain, context, std::move(done));
}

}  // namespace zelvane::client
