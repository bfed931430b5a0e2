#include <memory>

#include "core/area_registrations.h"
#include "core/log.h"
#include "services/auth/auth_service.h"
#include "services/language/language_service.h"
#include "services/notification/message_bar.h"
#include "services/notification/notification_service.h"
#include "services/provisioning/server_list_manager.h"
#include "services/routing/routing_settings_model.h"
#include "services/routing/routing_settings_service.h"
#include "services/screens/settings/settings_model.h"
#include "services/screens/settings/settings_page.h"
#include "services/shell/auto_start_service.h"
#include "services/shell/connection_notice_setting.h"

namespace zelvane::client {

// The settings page over the shared routing model; the signed-in domain is the auth service's.
// The page builds its model when it is first shown, and shows the failure when that throws.
void registerSettings(ServiceRegistry& registry, PlatformServiceFactory& /*factory*/) {
  registry.registerLazySingleton<SettingsModel>([&registry] {
    AuthService& auth = registry.get<AuthService>();
    return std::make_shared<SettingsModel>(
        registry.get<RoutingSettingsModel>(), registry.get<RoutingSettingsService>(), registry.get<ServerListManager>(),
        registry.get<AutoStartService>(), registry.get<ConnectionNoticeSetting>(), registry.get<LanguageService>(), registry.get<NotificationService>(),
        registry.get<MessageBar>(), [&auth] { return auth.domain(); }, registry.get<Log>());
  });
  registry.registerLazySingleton<SettingsPage>([&registry] {
    return std::make_shared<SettingsPage>(
        registry.get<LanguageService>(), [&registry]() -> SettingsModel& { return registry.get<SettingsModel>(); },
        registry.get<Log>());
  });
}

}  // namespace zelvane::client
