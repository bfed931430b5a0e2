// Drives the UI's update service against the development cloud as the update dialogs will: one
// JSON line per step, for tests/client/e2e/update_test.sh to check. The cloud's addresses, trust
// anchor and signing key come from the environment the development cloud prints (the test
// build's overrides); installers go to $XDG_CACHE_HOME/zelvane-update-driver/updates.
//
//   update_driver <home> check <domain>        a forced check
//   update_driver <home> install <domain>      check, download, install
//   update_driver <home> download <domain>     check, download
//   update_driver <home> cancel <domain>       check, download cancelled after 300 ms
//   update_driver <home> cut <domain>          the check with the 2-second cut

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimer>

#include "build_settings.h"
#include "core/qt_clock.h"
#include "driver_script.h"
#include "driver_services.h"
#include "services/platform/linux/linux_installer_platform.h"
#include "services/update/client_update_service.h"
#include "services/update/qt_update_downloader.h"

namespace zelvane::client {
namespace {

using e2e::Print;
using e2e::Script;

struct Ui {
  explicit Ui(const QString& home) : services(clock, home) {
    UpdateServiceParts parts{services.http,
                             services.security,
                             downloader,
                             platform,
                             services.storage,
                             clock,
                             services.log,
                             {services.endpoints.updatePrimary, services.endpoints.updateSecondary},
                             services.endpoints.updateSigningKeyPem,
                             e2e::Text(build::kAppVersion)};
    update = std::make_unique<ClientUpdateService>(UpdateConfig::forClient(services.endpoints), std::move(parts));
  }

  QtClock clock;
  e2e::CloudServices services;
  QtUpdateDownloader downloader{services.endpoints.extraCaCertificates};
  LinuxInstallerPlatform platform;
  std::unique_ptr<ClientUpdateService> update;
};

QJsonObject outcomeLine(const QString& step, const UpdateOutcome& outcome, const QElapsedTimer& since) {
  return {{"step", step}, {"ok", outcome.ok()}, {"cancelled", outcome.kind == UpdateOutcome::Kind::Cancelled},
          {"error", outcome.error}, {"ms", since.elapsed()}};
}

// The installers folder as it is: names, sizes, whether each may run.
QJsonObject folderLine(const Ui& ui) {
  QJsonArray files;
  for (const QFileInfo& file : QDir(ui.platform.downloadDirectory()).entryInfoList(QDir::Files | QDir::Hidden)) {
    files.append(QJsonObject{{"name", file.fileName()}, {"size", file.size()}, {"executable", file.isExecutable()}});
  }
  return {{"step", "folder"}, {"path", ui.platform.downloadDirectory()}, {"files", files}};
}

}  // namespace
}  // namespace zelvane::client

int main(int argc, char** argv) {
  using namespace zelvane::client;
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("zelvane-update-driver"));
  const QStringList args = app.arguments();
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: update_driver <home> check|install|download|cancel|cut <domain>\n");
    return 2;
  }
  const QString command = args[2];
  const QString domain = args[3];
  Ui ui(args[1]);
  if (const std::optional<QString> error = ui.update->initialize()) {
    Print({{"step", "initialize"}, {"ok", false}, {"error", *error}});
    return 1;
  }
  QObject context;
  QElapsedTimer since;
  since.start();
  Script script;
  if (command == "cut") {
    script.add([&](auto next) {
      ui.update->checkForUpdateWithTimeout(domain, &context, [&, next](UpdateInfo info) {
        Print({{"step", "cut"}, {"ms", since.elapsed()}, {"info", info.toJson()}});
        next();
      });
    });
  } else {
    script.add([&](auto next) {
      ui.update->checkForUpdate(domain, true, &context, [&, next](UpdateOutcome outcome, UpdateInfo info) {
        QJsonObject line = outcomeLine("check", outcome, since);
        line.insert("info", info.toJson());
        Print(line);
        if (outcome.ok() && info.canDownload() && command != "check") return next();
        QCoreApplication::quit();
      });
    });
    script.add([&](auto next) {
      since.restart();
      ui.update->downloadUpdate(ui.update->current(), &context, [&, next](UpdateOutcome outcome) {
        QJsonObject line = outcomeLine("download", outcome, since);
        line.insert("info", ui.update->current().toJson());
        line.insert("saved", ui.services.storage.getString(UpdateInfo::kPreferenceKey).value_or(QString()));
        Print(line);
        Print(folderLine(ui));
        if (outcome.ok() && command == "install") return next();
        QCoreApplication::quit();
      });
      if (command == "cancel") QTimer::singleShot(300, &context, [&] { ui.update->cancelUpdate(); });
    });
    script.add([&](auto next) {
      since.restart();
      ui.update->installUpdate(&context, [&, next](UpdateOutcome outcome) {
        QJsonObject line = outcomeLine("install", outcome, since);
        line.insert("info", ui.update->current().toJson());
        Print(line);
        next();
      });
    });
  }
  QTimer::singleShot(0, [&] { script.run(); });
  const int code = app.exec();
  ui.update->dispose();
  return code;
}
