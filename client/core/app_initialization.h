#pragma once

// The start-up steps after the registry: the logo chosen before the first frame, and the desktop
// platform's steps (version, window), with the fallback when one of them fails in a way start-up
// cannot go on from.

#include <QWindow>

#include "core/log.h"
#include "core/logo_manager.h"
#include "core/platform_service_factory.h"
#include "services/backend/app_lifecycle_service.h"
#include "services/config/storage_service.h"
#include "services/window/window_service.h"

namespace zelvane::client {

class AppInitialization {
 public:
  // The logo of the last domain used, when it downloaded one that is still on disk; else the
  // default. Never fails.
  static void preinitializeLogo(StorageService& storage, LogoManager& logo, Log& log);

  // The desktop steps on `window`, then the periodic health check of the backend (`lifecycle`,
  // when given). A failure of a step the client can do without (version, window, lifecycle) is
  // logged and start-up goes on; anything else is logged, the fallback runs, and it is thrown on.
  static void initializeDesktop(Log& log, WindowService& windows, QWindow* window, AppLifecycleService* lifecycle,
                                PlatformServiceFactory& factory);
};

}  // namespace zelvane::client
