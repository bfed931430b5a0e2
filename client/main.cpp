// zelvane_client: the registry, the platform, the logo, the application view and the desktop
// steps, in that order; then the event loop. A failure before the view exists ends the process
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
#include "services/window/window_service.h"

Q_IMPORT_QML_PLUGIN(ZelvanePlugin)

namespace zelvane::client {
namespace {

// The exit of the window's own Close button and of the window manager's close command, while the
// client has no tray to hide to: the process ends. The backend is left running.
void ExitWithoutTray(Log& log, const QString& cause) {
  const QString module = QStringLiteral("WindowControls");
  log.warning(module, QStringLiteral("TrayService not available, proceeding with exit: ") + cause);
  log.info(module, QStringLiteral("Starting complete exit process"));
  QCoreApplication::exit(0);
}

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

  DependencyInjection::registerNavigatorKey(registry, std::make_shared<AppNavigator>());
  WindowService& windows = registry.get<WindowService>();
  windows.setCloseButtonHandler([&log] { ExitWithoutTray(log, QStringLiteral("no tray on this desktop")); });
  windows.setCloseRequestHandler([&log] { ExitWithoutTray(log, QStringLiteral("no tray on this desktop")); });

  ImageRenderer images(QStringLiteral(":/zelvane/"));
  QQmlApplicationEngine engine;  // goes before the services it shows
  QQuickWindow* window = qml::LoadApplicationView(engine, registry, images);
  ReportFirstFrame(window);

  AppInitialization::initializeDesktop(log, windows, window, &registry.get<AppLifecycleService>(), factory);
  log.info(QStringLiteral("Ovex"), QStringLiteral("Ovex started"));
  return QApplication::exec();
}

}  // namespace
}  // namespace zelvane::client

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("com.zelvane"));
  QCoreApplication::setApplicationName(QStringLiteral("zelvane_client"));
  try {
    return zelvane::client::Run();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "Failed to initialize Ovex: %s\n", failure.what());
    return 1;
  }
}
