/*
 * Tells the registry how to build the login's domain history and its controller. The controller
 * meets the rest of the client in two ways: services it works with directly are passed as
 * references, while steps that belong to other areas are callbacks that look up their service when
 * they run. Results of the asynchronous steps return through the `done` function each step is
 * given. After a login, the afterLogin step informs the event channel and the state's listeners
 * and then fetches the user's information.
 */
#include "client_build_settings.h"
#include "core/app_navigator.h"
#include "core/app_state.h"
#include "core/area_registrations.h"
#include "core/clock.h"
#include "services/api/api_service.h"
#include "services/api/websocket_service.h"
#include "services/auth/auth_service.h"
#include "services/backend/backend_service.h"
#include "services/config/storage_service.h"
#include "services/connection/unified_server_service.h"
#include "services/language/language_service.h"
#include "services/provisioning/domain_history_service.h"
#include "services/provisioning/server_list_manager.h"
#include "services/routing/routing_settings_model.h"
#include "services/routing/routing_settings_service.h"
#include "services/screens/login/login_controller.h"
#include "services/session/data_manager.h"
#include "services/shell/auto_start_service.h"
#include "services/update/update_manager.h"

namespace zelvane::client {

// The login screen: its domain history and its controller, whose steps of other areas are the
// update manager's check, the backend start, the event channel, the user's information and the
// navigator.
void registerLogin(ServiceRegistry& registry, PlatformServiceFactory& /*factory*/) {
  registry.registerLazySingleton<DomainHistoryService>([&registry] {
    RoutingSettingsService& routing = registry.get<RoutingSettingsService>();
    // The history gets a single operation of the routing service, clearing one domain's settings,
    // instead of the service itself. The captured reference requires the routing service to
    // outlive the history.
    return std::make_shared<DomainHistoryService>(registry.get<StorageService>(), registry.get<Log>(),
                                                  registry.get<Clock>(),
                                                  [&routing](const QString& domain) { routing.clearRoutingSettings(domain); });
  });
  registry.registerLazySingleton<LoginController>([&registry] {
    LoginController::Steps steps;
    // Looking the update manager up inside the step keeps it out of the controller's construction;
    // the steps below do the same with their services.
    steps.updateCheck = [&registry](QObject* screen, const QString& domain, std::function<void(bool)> done) {
      registry.get<UpdateManager>().checkForUpdateBeforeAction(screen, domain, std::move(done));
    };
    steps.startBackend = [&registry](QObject* context,
                                     std::function<void(bool, std::optional<ApiException>)> done) {
      // Splits the backend's result into the two values the controller expects, so the controller
      // does not depend on BackendStartResult. The refusal is passed on whatever `ready` says.
      registry.get<BackendService>().start(
          context, [done](const BackendStartResult& result) { done(result.ready, result.refusal); });
    };
    steps.shouldAutoLogin = [&registry](QObject* context, std::function<void(bool)> done) {
      registry.get<AutoStartService>().shouldAutoLogin(context, std::move(done));
    };
    steps.connectEvents = [&registry](QObject* context, std::function<void(bool)> done) {
      registry.get<WebSocketService>().connect(context, std::move(done));
    };
    steps.afterLogin = [&registry](const QString& username) {
      registry.get<WebSocketService>().notifyUserLoggedIn();
      AppState& state = registry.get<AppState>();
      // Listeners are notified before the user's information is requested, so they must cope with
      // a display name that is still missing or old.
      state.notifyChanged();
      DataManager& data = registry.get<DataManager>();
      // The name is captured by value because the answer can arrive after this step has returned.
      // The success flag is ignored: what the state holds by then decides whether a fallback is
      // needed.
      data.loadUserInfo(username, [&state, &data, username](bool) {
        // Keeps a display name that differs from the login name. For the login "anna", a state
        // with "Anna B." returns here, while an empty name or "anna" itself goes on and saves
        // "anna" as the display name.
        if (!state.userDisplayName().isEmpty() && state.userDisplayName() != username) return;
        // Only the display name is filled in; the other fields stay as UserInfo initialises them.
        UserInfo info;
        info.displayName = username;
        data.saveUserInfo(info, username);
      });
    };
    steps.showMain = [&registry] { registry.get<AppNavigator>().replace(QStringLiteral("/main")); };
    LanguageService& language = registry.get<LanguageService>();
    // The Services braces are filled by position, so a member added to that struct needs its entry
    // at the same place here. Each get() in them runs while the controller is being built, unlike
    // those inside the steps.
    return std::make_shared<LoginController>(
        LoginController::Services{registry.get<Log>(), registry.get<StorageService>(), registry.get<Clock>(),
                                  registry.get<ApiService>(), registry.get<UnifiedServerService>(),
                                  registry.get<ServerListManager>(), registry.get<RoutingSettingsService>(),
                                  registry.get<RoutingSettingsModel>(), registry.get<AuthService>(),
                                  registry.get<DomainHistoryService>()},
        std::move(steps), [&language] { return language.isEnglish(); },
        QString::fromUtf8(build::client::kDefaultServerListAddress.data(),
                          static_cast<qsizetype>(build::client::kDefaultServerListAddress.size())));
  });
}

}  // namespace zelvane::client
