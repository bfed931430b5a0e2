#pragma once

// The start-up steps after the registry: the logo chosen before the first frame, the single-instance
// check before any window, and the desktop platform's steps (version, window, tray, backend health
// check), with the fallback when one of them fails in a way start-up
// cannot go on from.

#include <QWindow>

#include "core/log.h"
#include "core/logo_manager.h"
#include "core/platform_service_factory.h"
#include "services/backend/app_lifecycle_service.h"
#include "services/config/storage_service.h"
#include "services/shell/single_instance_service.h"
#include "services/shell/tray_service.h"
#include "services/window/window_service.h"

namespace zelvane::client {

class AppInitialization {
 public:
  // The logo of the last domain used, when it downloaded one that is still on disk; else the
  // default. Never fails.
  static void preinitializeLogo(StorageService& storage, LogoManager& logo, Log& log);

  // True when this is the first instance; false when another one runs (it has been asked to show
  // its window, and this process is to end with exit code 0 before making a window).
  static bool checkSingleInstance(Log& log, SingleInstanceService& single);

  // The desktop steps on `window`, then the tray (`tray`, when given) and the periodic health
  // check of the backend (`lifecycle`, when given). `startMinimized` (the auto-start entry's
  // --minimized): the window stays hidden when the tray shows its icon, and shows as usual
  // without one, so the client is never left unreachable. A failure of a step the client can do
  // without (version, window, tray, lifecycle) is logged and start-up goes on; anything else is
  // logged, the fallback runs, and it is thrown on.
  static void initializeDesktop(Log& log, WindowService& windows, QWindow* window, TrayService* tray,
                                AppLifecycleService* lifecycle, PlatformServiceFactory& factory,
                                bool startMinimized = false);
};

}  // namespace zelvane::client
