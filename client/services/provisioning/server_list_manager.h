#pragma once

// The organisation's server list and IP filter for the whole UI: keeps the domain lookup's
// results for the process, decides when to download (at most once per domain and type in 10
// seconds, the window forgotten whenever the active domain changes), falls back to the stored
// version when a download fails, hands out the servers, asks the backend to load the stored
// files, tracks which IP-filter rule set the backend holds, and has BrandingService check the
// logo when the domain changes. One instance per process (the registry's), on the UI thread;
// log module "ServerListManager".
//
// Every asynchronous operation ends with its callback (api_result.h): once, from the event loop,
// not at all when `context` is gone. Failures are ApiExceptions: those of ConfigFileManager and
// of the backend link as they are, and
//   1201 "No <type> version available for domain: <domain>" / "... for reload"
//   1202 "Failed to load <type> configuration for domain: <domain>, version: <version>",
//        "Invalid <type> format: missing serverlist"
//   1201 "Domain config not cached for: <domain>. Please call
//        UnifiedServerService.initializeDomainConfig() first."
//   1    "Device UUID unavailable" (no device UUID could be kept, so no file can be loaded)

#include <chrono>
#include <functional>
#include <optional>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "core/clock.h"
#include "core/log.h"
#include "models/server.h"
#include "services/api/api_result.h"
#include "services/api/api_service.h"
#include "services/config/device_salt_manager.h"
#include "services/config/storage_service.h"
#include "services/provisioning/branding_service.h"
#include "services/cloud/lookup_result.h"
#include "services/provisioning/config_file_manager.h"

namespace zelvane::client {

class ServerListManager : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kDownloadWindow{10};

  // All collaborators outlive the manager.
  ServerListManager(ConfigFileManager& files, BrandingService& branding, ApiService& api, StorageService& storage,
                    DeviceSaltManager& salts, const Clock& clock, Log& log, QObject* parent = nullptr);

  // Stores the lookup's result under `keyDomain` and marks it initialised; a fuzzy match whose
  // complete domain differs is stored and marked under that domain too.
  void cacheLookupResult(const QString& keyDomain, const QString& completeDomain, const QString& originalDomain,
                         const QString& serverListUrl, const QString& serviceType, bool isFuzzyMatch,
                         const std::optional<QJsonObject>& controllerInfo, const std::optional<QJsonObject>& saasInfo);
  std::optional<LookupResult> getCachedLookupResult(const QString& domain) const;
  // Initialised, with a stored result whose server-list URL is not empty.
  bool isDomainConfigCached(const QString& domain) const;

  // Brings (domain, type) up to date (see the header comment); the active domain becomes
  // `domain`. A failed download with a stored version still succeeds (logged).
  void checkAndUpdateServerList(const QString& domain, const QString& url, const std::optional<QJsonObject>& provisioning,
                                const QString& type, QObject* context, ApiDone<void> done);
  // checkAndUpdateServerList (with the SaaS info, else the controller info), the backend reload,
  // then the stored file's "serverlist" as Servers.
  void getServerList(const QString& domain, const QString& url, const std::optional<QJsonObject>& controllerInfo,
                     const std::optional<QJsonObject>& saasInfo, const QString& type, QObject* context,
                     ApiDone<QList<Server>> done);
  // getServerList with what the lookup stored; the domain must be cached (isDomainConfigCached).
  void getServerListFromCache(const QString& domain, QObject* context, ApiDone<QList<Server>> done);
  // The backend loads the stored version of (domain, type).
  void reloadServerListOnBackend(const QString& domain, const QString& type, QObject* context, ApiDone<void> done);
  // With an IP-filter URL: download (falling back to the stored version), then the backend loads
  // the stored version and the state follows it. Without: the backend is told to drop its rules
  // and the state is reset; a failure of that is only logged.
  void reloadIpFilterOnBackend(const QString& domain, QObject* context, ApiDone<void> done);

  // "url"."ipfilter" of the domain's provisioning object; none when missing.
  std::optional<QString> getIpFilterUrl(const QString& domain) const;
  bool hasIpFilterSupport(const QString& domain) const;
  // The state belongs to `domain`, is loaded and holds at least one rule.
  bool hasIpFilterConfig(const QString& domain) const;
  // {"domain", "version" ("unknown" when none), "inclusive_count", "exclusive_count",
  // "has_config"}; none while no rule set is loaded.
  std::optional<QJsonObject> getIpFilterInfo() const;
  // The state becomes `domain`'s loaded `version`, with the rule counts of its stored file (0
  // when it cannot be read).
  void markIpFilterReloaded(const QString& domain, const QString& version);
  // Clears the state when it belongs to `domain`.
  void resetDomainState(const QString& domain);
  // Forgets the download times of `domain`, so the next check downloads.
  void resetDownloadState(const QString& domain);

  // Branding of the domain's provisioning object (BrandingService); `done` may be null. getLogo
  // gives the logo to show once the check has ended; never a failure.
  void checkAndUpdateBranding(const QString& domain, QObject* context, BrandingService::Done done);
  void getLogo(const QString& domain, QObject* context, BrandingService::Done done);

  std::optional<QString> activeDomain() const { return activeDomain_; }
  // Whether the last domain change went to another domain than the one stored at the last login;
  // read and cleared by the routing settings.
  bool isDomainSwitched() const { return domainSwitched_; }
  void clearDomainSwitched() { domainSwitched_ = false; }

 private:
  void noteActiveDomain(const QString& domain);
  std::optional<QJsonObject> provisioningOf(const QString& domain) const;
  void sendReload(const QString& domain, const QString& type, QObject* context, ApiDone<void> done);
  std::optional<QString> deviceUuid();

  ConfigFileManager& files_;
  BrandingService& branding_;
  ApiService& api_;
  StorageService& storage_;
  DeviceSaltManager& salts_;
  const Clock& clock_;
  Log& log_;

  QHash<QString, LookupResult> lookups_;
  QSet<QString> initialised_;
  QHash<QString, Clock::TimePoint> downloadTimes_;  // domain + "_" + type
  std::optional<QString> activeDomain_;
  bool domainSwitched_ = false;
  bool started_ = false;

  struct IpFilterState {
    std::optional<QString> domain;
    bool hasConfig = false;
    std::optional<QString> version;
    int inclusiveCount = 0;
    int exclusiveCount = 0;
  };
  IpFilterState ipFilter_;
};

}  // namespace zelvane::client
