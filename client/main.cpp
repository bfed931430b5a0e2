// zelvane_client [--minimized]: the registry, the platform, the logo, the single-instance check, the close
// handling, the application view and the desktop steps (window, tray, backend health check), in
// that order; then the event loop. A second start asks the first to show its window and ends
// with exit code 0 before making a window. A failure before the view exists ends the process
// with exit code 1 and shows nothing.

#include <cstdio>
#include <exception>
#include <memory>

#include <QApplication>
#include <QDateTime>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include "core/app_initialization.h"
#include "core/dependency_injection.h"
#include "qml/bridge/application_view.h"
#include "services/backend/app_lifecycle_service.h"
#include "services/design/image_renderer.h"
#include "services/platform/auto_start_entry.h"
#include "services/shell/single_instance_service.h"
#include "services/shell/tray_service.h"
#include "services/shell/window_close_handler.h"
#include "services/window/window_service.h"

Q_IMPORT_QML_PLUGIN(ZelvanePlugin)

namespace zelvane::client {
namespace {

// For bench/ui_startup.sh: the wall-clock time of the first frame, on standard error.
void ReportFirstFrame(QQuickWindow* window) {
  if (qEnvironmentVariableIsEmpty("ZELVANE_REPORT_FIRST_FRAME") || window == nullptr) return;
  auto reported = std::make_shared<bool>(false);
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [reported] {
    if (std::exchange(*reported, true)) return;
    std::fprintf(stderr, "zelvane_client: first frame at %lld\n", QDateTime::currentMSecsSinceEpoch());
  });
}

int RunView(ServiceRegistry& registry, PlatformServiceFactory& factory, Log& log);

int Run() {
  PlatformServiceFactory factory;  // outlives everything it creates
  ServiceRegistry registry;
  DependencyInjection::init(registry, factory,
                            StartupFolders{QCoreApplication::applicationDirPath(), QStringLiteral(":/zelvane/i18n")});
  Log& log = registry.get<Log>();
  try {
    return RunView(registry, factory, log);
  } catch (const std::exception& failure) {
    log.error(QStringLiteral("Ovex"), QStringLiteral("Failed to initialize Ovex: ") + QString::fromUtf8(failure.what()));
    return 1;
  }
}

int RunView(ServiceRegistry& registry, PlatformServiceFactory& factory, Log& log) {
  factory.initializePlatformDetection();
  AppInitialization::preinitializeLogo(registry.get<StorageService>(), registry.get<LogoManager>(), log);
  log.info(QStringLiteral("App"), QStringLiteral("Ovex starting on ") + PlatformServiceFactory::platformName() +
                                      QStringLiteral("..."));

  SingleInstanceService& single = registry.get<SingleInstanceService>();
  if (!AppInitialization::checkSingleInstance(log, single)) {
    // The notice to the first instance is on its way; the process ends once it is delivered or
    // has failed (a warning names the port then), with exit code 0 either way.
    QObject::connect(&single, &SingleInstanceService::firstInstanceNotified, [] { QCoreApplication::exit(0); });
    return QApplication::exec();
  }

  DependencyInjection::registerNavigatorKey(registry, std::make_shared<AppNavigator>());
  WindowService& windows = registry.get<WindowService>();
  registry.get<WindowCloseHandler>();  // takes the window's close request and Close button

  ImageRenderer images(QStringLiteral(":/zelvane/"));
  QQmlApplicationEngine engine;  // goes before the services it shows
  QQuickWindow* window = qml::LoadApplicationView(engine, registry, images);
  ReportFirstFrame(window);

  // Started with the desktop (the auto-start entry), the window waits in the tray.
  const bool startMinimized = QCoreApplication::arguments().contains(AutoStartEntry::kStartMinimized);
  AppInitialization::initializeDesktop(log, windows, window, &registry.get<TrayService>(),
                                       &registry.get<AppLifecycleService>(), factory, startMinimized);
  log.info(QStringLiteral("Ovex"), QStringLiteral("Ovex started"));
  const int code = QApplication::exec();
  single.dispose();
  return code;
}

}  // namespace
}  // namespace zelvane::client

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Hidden to the tray is not closed: only the exit procedures end the process.
  QApplication::setQuitOnLastWindowClosed(false);
  QCoreApplication::setOrganizationName(QStringLiteral("com.zelvane"));
  QCoreApplication::setApplicationName(QStringLiteral("zelvane_client"));
  try {
    return zelvane::client::Run();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "Failed to initialize Ovex: %s\n", failure.what());
    return 1;
  }
}
