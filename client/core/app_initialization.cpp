/*
 * Runs the client's start-up steps: picking the logo from stored preferences, the single-instance
 * check, and bringing up the window, tray and lifecycle service. The steps keep no state of their
 * own; they act on the services passed in and turn caught exceptions into log text through Cause.
 * They differ in how they fail: the logo step falls back to the default, the instance check logs
 * and rethrows, and the desktop step contains most failures and rethrows only what escapes its
 * inner handlers.
 */
#include "core/app_initialization.h"

#include <exception>
#include <stdexcept>

#include <QFileInfo>

#include "core/version_info.h"

namespace zelvane::client {
namespace {

// Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not be null,
// which holds for callers that pass current_exception() from inside a catch block.
QString Cause(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// Drops the factory's cached instances and logs the cause; no start-up step is run again here. A
// failing reset is logged and not let out, so the caller can still rethrow the original failure.
void RunFallback(Log& log, PlatformServiceFactory& factory, const QString& cause) {
  const QString module = QStringLiteral("App");
  log.warning(module, QStringLiteral("Attempting desktop platform initialization fallback..."));
  try {
    factory.resetCachedInstances();
    log.info(module, QStringLiteral("Desktop platform initialization failure details: ") + cause);
  } catch (...) {
    log.error(module, QStringLiteral("Desktop platform fallback also failed: ") + Cause(std::current_exception()));
  }
}

}  // namespace

void AppInitialization::preinitializeLogo(StorageService& storage, LogoManager& logo, Log& log) {
  const QString module = QStringLiteral("AppInitializationService");
  log.info(module, QStringLiteral("Pre-initializing logo from preferences store"));
  try {
    const QString domain = storage.getString(QStringLiteral("domain")).value_or(QString());
    if (domain.isEmpty()) {
      logo.resetToDefaultLogo();
      log.info(module, QStringLiteral("No saved domain, using default logo"));
      return;
    }
    log.info(module, QStringLiteral("Found saved domain: ") + domain);
    // Each domain has its own key: "example.com" is looked up as "logo_path_example.com".
    const QString path = storage.getString(QStringLiteral("logo_path_") + domain).value_or(QString());
    // The stored path can outlive its file, so the disk is checked before the path is used.
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
      logo.setLogoPath(path);
      log.info(module, QStringLiteral("Pre-initialized with custom logo: ") + path);
    } else {
      logo.resetToDefaultLogo();
      log.info(module, QStringLiteral("Pre-initialized with default logo"));
    }
  } catch (...) {
    log.warning(module, QStringLiteral("Failed to pre-initialize logo: ") + Cause(std::current_exception()));
    // The exception can come from any line above, even after setLogoPath, so the logo is set back
    // to a known state.
    logo.resetToDefaultLogo();
  }
}

bool AppInitialization::checkSingleInstance(Log& log, SingleInstanceService& single) {
  const QString module = QStringLiteral("App");
  try {
    if (!single.init()) {
      log.info(module, QStringLiteral("Another instance is already running, exiting current instance"));
      return false;
    }
    log.info(module, QStringLiteral("This is the first instance, continuing startup"));
    return true;
  } catch (...) {
    log.error(module, QStringLiteral("Failed to perform single instance check: ") + Cause(std::current_exception()));
    // False is kept for "another instance runs"; a check that could not be made goes to the caller
    // as an exception.
    throw;
  }
}

void AppInitialization::initializeDesktop(Log& log, WindowService& windows, QWindow* window, TrayService* tray,
                                          AppLifecycleService* lifecycle, PlatformServiceFactory& factory,
                                          bool startMinimized) {
  const QString module = QStringLiteral("App");
  try {
    try {
      log.info(module, QStringLiteral("Version: ") + VersionInfo::fullVersion());
    } catch (...) {
      log.warning(module, QStringLiteral("Failed to get version info: ") + Cause(std::current_exception()));
    }
    try {
      // Throwing sends a missing window down the same logged path as a failed initialization, and
      // start-up goes on.
      if (window == nullptr) throw std::runtime_error("the application view has no window");
      windows.initializeWindow(window, !startMinimized);
    } catch (...) {
      log.error(module, QStringLiteral("Failed to initialize window: ") + Cause(std::current_exception()));
    }
    if (tray != nullptr) {
      try {
        log.info(module, QStringLiteral("Initializing tray service..."));
        if (tray->initialize()) {
          log.info(module, QStringLiteral("Tray service initialized successfully"));
        } else {
          log.warning(module, QStringLiteral("Tray service initialization failed"));
        }
      } catch (...) {
        log.error(module, QStringLiteral("Failed to initialize tray service: ") + Cause(std::current_exception()));
      }
    }
    if (startMinimized) {
      // This has to follow the tray step, because the answer depends on whether the icon is really
      // showing, not on whether a tray was passed in.
      if (tray != nullptr && tray->isTrayShown()) {
        log.info(module, QStringLiteral("Started minimized to the system tray"));
      } else {
        log.info(module, QStringLiteral("Started minimized without a system tray, showing the window"));
        // No inner handler covers this call, so an exception from it reaches the outer one, runs
        // the fallback and leaves the function.
        windows.activate();
      }
    }
    try {
      if (lifecycle != nullptr) lifecycle->init();
    } catch (...) {
      log.error(module, QStringLiteral("Failed to initialize AppLifecycleService: ") + Cause(std::current_exception()));
    }
    log.info(module, QStringLiteral("Desktop platform initialization completed"));
  } catch (...) {
    const QString cause = Cause(std::current_exception());
    log.error(module, QStringLiteral("Failed to initialize desktop platforms: ") + cause);
    RunFallback(log, factory, cause);
    // RunFallback has finished with any exception of its own by now, so this rethrows the original
    // one.
    throw;
  }
}

}  // namespace zelvane::client
