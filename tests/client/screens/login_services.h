#pragma once

// The login screen's controller for view tests, over the real domain set-up, routing settings and
// authentication, a scripted cloud and the fake backend (real HTTP on loopback). The update
// check, backend start and event channel of other areas answer yes at once; the step to the main
// screen is counted, not taken. The registry must already hold the LanguageService.

#include <memory>

#include <QTimer>

#include "core/app_state.h"
#include "core/async_operation_manager.h"
#include "core/service_registry.h"
#include "services/auth/auth_service.h"
#include "services/connection/connection_test_support.h"
#include "services/language/language_service.h"
#include "services/provisioning/domain_history_service.h"
#include "services/routing/routing_settings_model.h"
#include "services/routing/routing_settings_service.h"
#include "services/screens/login/login_controller.h"

namespace zelvane::client::testing {

// The services the controller runs on, the backend accepting the login and the disconnect.
struct LoginStack : Provisioned {
  LoginStack() {
    link.backend.setAnswer("POST", "/api/login", FakeBackend::Answer::json(200, backendOk({{"displayName", "Ann"}})));
    link.backend.setAnswer("POST", "/api/disconnect", FakeBackend::Answer::json(200, backendOk()));
  }
  LoginController::Services services() {
    return {app.log, app.storage, clock, api, unified, serverLists, routing, routingModel, auth, history};
  }

  ManualClock clock;
  AppState appState{app.log, clock, [] { return true; }};
  AsyncOperationManager operations{clock};
  AuthService auth{api, app.storage, appState, operations, app.log};
  RoutingSettingsService routing{app.storage, api, serverLists, app.log};
  RoutingSettingsModel routingModel;
  DomainHistoryService history{app.storage, app.log, clock, [this](const QString& d) { routing.clearRoutingSettings(d); }};
};

struct LoginServices : LoginStack {

  void registerIn(ServiceRegistry& registry) {
    LanguageService& language = registry.get<LanguageService>();
    // Each answer comes from the event loop and only while its context lives, as the real steps do.
    const auto yes = [](QObject* context, std::function<void(bool)> done) {
      QTimer::singleShot(0, context, [done] { done(true); });
    };
    LoginController::Steps steps;
    steps.updateCheck = [](QObject* screen, const QString&, std::function<void(bool)> done) {
      QTimer::singleShot(0, screen, [done] { done(true); });
    };
    steps.startBackend = [](QObject* context, std::function<void(bool, std::optional<ApiException>)> done) {
      QTimer::singleShot(0, context, [done] { done(true, std::nullopt); });
    };
    steps.shouldAutoLogin = [](QObject* context, std::function<void(bool)> done) {
      QTimer::singleShot(0, context, [done] { done(false); });
    };
    steps.connectEvents = yes;
    steps.afterLogin = [](const QString&) {};
    steps.showMain = [this] { ++mainShown; };
    controller = std::make_shared<LoginController>(
        services(),
        std::move(steps), [&language] { return language.isEnglish(); }, QStringLiteral("https://default.test/list"));
    registry.registerSingleton(controller);
  }

  std::shared_ptr<LoginController> controller;
  int mainShown = 0;
};

}  // namespace zelvane::client::testing
