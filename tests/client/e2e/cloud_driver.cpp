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

#include "core/errors/api_exception.h"
#include "driver_script.h"
#include "driver_services.h"
#include "core/qt_clock.h"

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

// The cloud's services on the shifted clock.
struct Ui {
  ShiftedClock clock;
  e2e::CloudServices services;

  Ui(QString home, std::chrono::hours shift) : clock(shift), services(clock, std::move(home)) {}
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
    ui.services.lookup.getServerListUrl(domain, &context, [&, next](const ApiResult<LookupResult>& result) {
      if (!result.ok()) {
        Print(Failure(QStringLiteral("lookup"), result.error()));
        return QCoreApplication::exit(1);
      }
      const LookupResult& found = result.value();
      *complete = found.completeDomain;
      ui.services.serverLists.cacheLookupResult(domain, found.completeDomain, found.originalDomain, found.serverListUrl,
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
      ui.services.serverLists.getServerListFromCache(domain, &context, [&, next](const ApiResult<QList<Server>>& result) {
        if (!result.ok()) {
          Print(Failure(QStringLiteral("servers"), result.error()));
        } else {
          QJsonArray names;
          for (const Server& server : result.value()) names.append(server.name);
          const LookupResult found = *ui.services.serverLists.getCachedLookupResult(domain);
          Print({{"step", "servers"},
                 {"ok", true},
                 {"names", names},
                 {"version", ui.services.files.getCurrentVersion(*complete, found.serviceType).value_or(QString())}});
        }
        next();
      });
    });
    script.add([&](auto next) {
      ui.services.serverLists.reloadIpFilterOnBackend(*complete, &context, [&, next](const ApiResult<void>& result) {
        if (!result.ok()) {
          Print(Failure(QStringLiteral("ipfilter"), result.error()));
        } else {
          Print({{"step", "ipfilter"},
                 {"ok", true},
                 {"hasConfig", ui.services.serverLists.hasIpFilterConfig(*complete)},
                 {"info", ui.services.serverLists.getIpFilterInfo().value_or(QJsonObject())}});
        }
        next();
      });
    });
    script.add([&](auto next) {
      ui.services.serverLists.getLogo(*complete, &context, [&, next](const QString& path) {
        Print({{"step", "logo"}, {"ok", true}, {"path", path}, {"shown", ui.services.logo.logoPath()}});
        next();
      });
    });
    script.add([&](auto next) {
      Print({{"step", "files"},
             {"ok", true},
             {"configs", FilesIn(ui.services.files.configFolder())},
             {"logos", FilesIn(ui.services.branding.logosFolder())}});
      next();
    });
  } else if (mode == QLatin1String("check-twice")) {
    for (const char* step : {"check-1", "check-2"}) {
      script.add([&, step](auto next) {
        const LookupResult found = *ui.services.serverLists.getCachedLookupResult(domain);
        ui.services.serverLists.checkAndUpdateServerList(*complete, found.serverListUrl, found.provisioning(), found.serviceType,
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
