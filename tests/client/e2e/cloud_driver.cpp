// Drives the UI's own cloud services (lookup, downloads, branding, backend reloads) against the
// development cloud and a real zelvane-service, as the UI will: one JSON line per step, for
// tests/client/e2e/cloud_test.sh to check. The cloud's address and trust anchor come from the
// environment the development cloud prints (the test build's overrides).
//
//   cloud_driver <home> lookup <domain> [days later]
//   cloud_driver <home> provision <domain>
//   cloud_driver <home> check-twice <domain>
//
// <home> holds the UI's files between runs: preferences, configs/, documents/logos/, logs/.
// lookup: the lookup alone, on a wall clock moved the given number of days ahead (the cache's age).
// provision: lookup, the server list (download, backend reload, servers), the IP filter on the
// backend, the logo; then the files the UI holds.
// check-twice: lookup, then the server list brought up to date twice in a row.

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "client_build_settings.h"
#include "core/errors/api_exception.h"
#include "driver_script.h"
#include "core/logo_manager.h"
#include "core/qt_clock.h"
#include "services/api/api_service.h"
#include "services/api/http_api_service.h"
#include "services/backend/backend_listener_guard.h"
#include "services/cloud/api_security_service.h"
#include "services/cloud/cloud_endpoints.h"
#include "services/cloud/lookup_service.h"
#include "services/cloud/qt_cloud_http_client.h"
#include "services/config/device_salt_manager.h"
#include "services/config/local_storage_service.h"
#include "services/log/file_log_service.h"
#include "services/log/log_service.h"
#include "services/platform/fake/fixed_storage_locations.h"
#include "services/platform/fake/memory_secure_entry_store.h"
#include "services/platform/linux/sock_diag_listener_owner_check.h"
#include "services/provisioning/branding_service.h"
#include "services/provisioning/config_file_manager.h"
#include "services/provisioning/server_list_manager.h"

namespace zelvane::client {
namespace {

using e2e::Failure;
using e2e::Print;
using e2e::Script;

// The event loop's clock, its wall clock moved ahead: how a cache entry grows old.
class ShiftedClock final : public Clock {
 public:
  explicit ShiftedClock(std::chrono::hours shift) : shift_(shift) {}
  TimePoint now() const override { return base_.now(); }
  WallTime wallNow() const override { return base_.wallNow() + shift_; }
  TimerId startTimer(std::chrono::milliseconds delay, std::function<void()> callback) override {
    return base_.startTimer(delay, std::move(callback));
  }
  void stopTimer(TimerId id) override { base_.stopTimer(id); }

 private:
  QtClock base_;
  std::chrono::hours shift_;
};

QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The UI's cloud services as the registry wires them, over folders of <home>.
struct Ui {
  ShiftedClock clock;
  QString home;
  fake::FixedStorageLocations locations{home + "/support", QString(), home + "/documents"};
  std::shared_ptr<FileLogService> file = std::make_shared<FileLogService>(home + "/logs");
  LogService log{file};
  fake::MemorySecureEntryStore secureEntries;
  LocalStorageService storage{log, secureEntries, locations, Text(build::client::kLegacyPrefPrefix)};
  SockDiagListenerOwnerCheck owners;
  BackendListenerGuard guard{log, owners, 56543};
  HttpApiService transport{clock, log, [this] { return !guard.verify(QStringLiteral("ApiService")); }};
  ApiService api{transport, log};
  CloudEndpoints endpoints = CloudEndpoints::fromBuildSettings(QProcessEnvironment::systemEnvironment(), log);
  QtCloudHttpClient http{clock, endpoints.extraCaCertificates};
  ApiSecurityService security{clock};
  LookupService lookup{http, security, storage, clock, log, endpoints};
  DeviceSaltManager salts{log, home + "/support/configs"};
  LogoManager logo;
  ConfigFileManager files{http, security, storage, salts, locations, log};
  BrandingService branding{http, security, storage, logo, locations, log};
  ServerListManager servers{files, branding, api, storage, salts, clock, log};

  Ui(QString homeFolder, std::chrono::hours shift) : clock(shift), home(std::move(homeFolder)) {
    file->initialize();
    storage.initialize();
  }
};

QJsonArray FilesIn(const QString& folder) {
  QJsonArray names;
  for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) names.append(name);
  return names;
}

}  // namespace
}  // namespace zelvane::client

int main(int argc, char** argv) {
  using namespace zelvane::client;
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 4) return 2;
  const QString mode = args[2];
  const QString domain = args[3];
  const int daysLater = args.size() > 4 ? args[4].toInt() : 0;
  Ui ui(args[1], std::chrono::hours(24 * daysLater));
  QObject context;
  Script script;
  auto complete = std::make_shared<QString>();

  script.add([&](auto next) {
    ui.lookup.getServerListUrl(domain, &context, [&, next](const ApiResult<LookupResult>& result) {
      if (!result.ok()) {
        Print(Failure(QStringLiteral("lookup"), result.error()));
        return QCoreApplication::exit(1);
      }
      const LookupResult& found = result.value();
      *complete = found.completeDomain;
      ui.servers.cacheLookupResult(domain, found.completeDomain, found.originalDomain, found.serverListUrl,
                                   found.serviceType, found.isFuzzyMatch, found.controllerInfo, found.saasInfo);
      Print({{"step", "lookup"},
             {"ok", true},
             {"completeDomain", found.completeDomain},
             {"serviceType", found.serviceType},
             {"isFuzzyMatch", found.isFuzzyMatch},
             {"serverListUrl", found.serverListUrl}});
      next();
    });
  });

  if (mode == QLatin1String("provision")) {
    script.add([&](auto next) {
      ui.servers.getServerListFromCache(domain, &context, [&, next](const ApiResult<QList<Server>>& result) {
        if (!result.ok()) {
          Print(Failure(QStringLiteral("servers"), result.error()));
        } else {
          QJsonArray names;
          for (const Server& server : result.value()) names.append(server.name);
          const LookupResult found = *ui.servers.getCachedLookupResult(domain);
          Print({{"step", "servers"},
                 {"ok", true},
                 {"names", names},
                 {"version", ui.files.getCurrentVersion(*complete, found.serviceType).value_or(QString())}});
        }
        next();
      });
    });
    script.add([&](auto next) {
      ui.servers.reloadIpFilterOnBackend(*complete, &context, [&, next](const ApiResult<void>& result) {
        if (!result.ok()) {
          Print(Failure(QStringLiteral("ipfilter"), result.error()));
        } else {
          Print({{"step", "ipfilter"},
                 {"ok", true},
                 {"hasConfig", ui.servers.hasIpFilterConfig(*complete)},
                 {"info", ui.servers.getIpFilterInfo().value_or(QJsonObject())}});
        }
        next();
      });
    });
    script.add([&](auto next) {
      ui.servers.getLogo(*complete, &context, [&, next](const QString& path) {
        Print({{"step", "logo"}, {"ok", true}, {"path", path}, {"shown", ui.logo.logoPath()}});
        next();
      });
    });
    script.add([&](auto next) {
      Print({{"step", "files"},
             {"ok", true},
             {"configs", FilesIn(ui.files.configFolder())},
             {"logos", FilesIn(ui.branding.logosFolder())}});
      next();
    });
  } else if (mode == QLatin1String("check-twice")) {
    for (const char* step : {"check-1", "check-2"}) {
      script.add([&, step](auto next) {
        const LookupResult found = *ui.servers.getCachedLookupResult(domain);
        ui.servers.checkAndUpdateServerList(*complete, found.serverListUrl, found.provisioning(), found.serviceType,
                                            &context, [step, next](const ApiResult<void>& result) {
                                              if (!result.ok()) {
                                                Print(Failure(QString::fromLatin1(step), result.error()));
                                              } else {
                                                Print({{"step", step}, {"ok", true}});
                                              }
                                              next();
                                            });
      });
    }
  } else if (mode != QLatin1String("lookup")) {
    return 2;
  }
  QTimer::singleShot(0, [&] { script.run(); });
  return app.exec();
}
