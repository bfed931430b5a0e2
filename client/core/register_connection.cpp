/*
 * Tells the registry how to build the connection screen's model and tie it to the services around
 * it. What the screen asks for goes out through a struct of callbacks, which mainly forward to the
 * connection manager. What changes elsewhere comes back through Qt signals from the data manager,
 * the event channel and the language service. The model itself is therefore built without a
 * reference to the connection manager, the data manager or the update manager.
 */
#include "core/app_state.h"
#include "core/area_registrations.h"
#include "core/clock.h"
#include "core/log.h"
#include "services/api/websocket_service.h"
#include "services/auth/auth_service.h"
#include "services/connection/connection_manager.h"
#include "services/language/language_service.h"
#include "services/notification/notification_service.h"
#include "services/screens/connection/connection_screen_model.h"
#include "services/session/data_manager.h"
#include "services/update/update_manager.h"

namespace zelvane::client {

// The connection screen's model over the connection controller, the update check before a
// connect, the data manager's server list and the event channel's server and ping results.
void registerConnection(ServiceRegistry& registry, PlatformServiceFactory& /*factory*/) {
  registry.registerLazySingleton<ConnectionScreenModel>([&registry] {
    // The callbacks below capture these four by reference and may run long after this factory has
    // returned, so the services must outlive the model.
    ConnectionManager& controller = registry.get<ConnectionManager>();
    DataManager& data = registry.get<DataManager>();
    AuthService& auth = registry.get<AuthService>();
    LanguageService& language = registry.get<LanguageService>();
    using Done = ConnectionScreenModel::Done;
    ConnectionScreenModel::Actions actions;
    actions.checkAndFixState = [&controller] { controller.checkAndFixStateInconsistency(); };
    actions.connect = [&controller](Done done) { controller.connect(std::move(done)); };
    actions.disconnect = [&controller](Done done) { controller.disconnect(std::move(done)); };
    actions.forceCleanup = [&controller] { controller.forceCleanupConnectionState(); };
    actions.selectServer = [&controller](const Server& server, Done done) {
      controller.selectServer(server, std::move(done));
    };
    actions.pingServers = [&controller](Done done) { controller.pingServers(std::move(done)); };
    // The update manager is looked up when the check runs, not while the model is built. The
    // domain is read at that moment too, so a login to another domain in between is taken into
    // account.
    actions.checkBeforeConnect = [&registry, &auth](QObject* screen, Done mayGoOn) {
      registry.get<UpdateManager>().checkForUpdateBeforeAction(screen, auth.domain(), std::move(mayGoOn));
    };
    actions.servers = [&data] { return data.servers(); };
    // Reads and clears the request in one step, so it is acted on once: with the flag set, the
    // first call returns true and the next returns false unless a new request came in between.
    actions.takeAutoConnectRequest = [&auth] {
      if (!auth.autoConnectPending()) return false;
      auth.clearAutoConnectPending();
      return true;
    };
    // The language is passed as a question rather than a value, so a text made after a switch
    // follows the new language.
    auto model = std::make_shared<ConnectionScreenModel>(
        registry.get<AppState>(), std::move(actions), registry.get<NotificationService>(), registry.get<Clock>(),
        registry.get<Log>(), [&language] { return language.isEnglish(); });
    // A plain pointer is enough for the connections: Qt drops them when the model is destroyed,
    // and they do not keep it alive.
    ConnectionScreenModel* screen = model.get();
    WebSocketService& events = registry.get<WebSocketService>();
    // Server lists are announced by two sources, the data manager and the event channel, and both
    // end in the same slot.
    QObject::connect(&data, &DataManager::serversChanged, screen, &ConnectionScreenModel::onServersChanged);
    QObject::connect(&events, &WebSocketService::serversReceived, screen, &ConnectionScreenModel::onServersChanged);
    QObject::connect(&events, &WebSocketService::pingResultsReceived, screen, &ConnectionScreenModel::onPingResults);
    QObject::connect(&language, &LanguageService::languageChanged, screen, &ConnectionScreenModel::onLanguageChanged);
    return model;
  });
}

}  // namespace zelvane::client
