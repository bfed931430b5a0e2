#pragma once

// The registration steps of the client's registry, in the order of start-up: core (logging,
// storage, language, fonts), infrastructure (notifications, the window), business, state (the
// logo). Services of later steps may look up those of earlier ones in their factories.

#include <memory>

#include <QString>

#include "core/app_navigator.h"
#include "core/platform_service_factory.h"
#include "core/service_registry.h"

namespace zelvane::client {

struct StartupFolders {
  QString installer;     // where the installer may leave language.cfg: the executable's folder
  QString translations;  // the compiled translations: ":/zelvane/i18n"
};

class DependencyInjection {
 public:
  // Throws std::runtime_error "Failed to initialize dependency injection: <cause>".
  static void init(ServiceRegistry& registry, PlatformServiceFactory& factory, const StartupFolders& folders);
  // Registers the root view's navigator once; a second key is ignored. Throws std::runtime_error
  // "Failed to register navigator key: <cause>".
  static void registerNavigatorKey(ServiceRegistry& registry, std::shared_ptr<AppNavigator> navigator);
  // Empties the registry; errors are ignored.
  static void dispose(ServiceRegistry& registry) noexcept;
};

}  // namespace zelvane::client
