/*
 * Tells the registry how to build the models of the main screen, the statistics page and the user
 * page. Each gets a function that asks for the current language, and the main and user models are
 * also connected to language changes. The user page carries the longest chain: its callbacks wipe
 * the stored data, reset the data manager and lead back to the login screen.
 */
#include "core/app_navigator.h"
#include "core/app_state.h"
#include "core/area_registrations.h"
#include "services/auth/auth_service.h"
#include "services/connection/connection_manager.h"
#include "services/device/device_info.h"
#include "services/language/language_service.h"
#include "services/screens/login/login_controller.h"
#include "services/screens/main_pages/main_screen_model.h"
#include "services/screens/main_pages/statistics_model.h"
#include "services/screens/main_pages/user_screen_model.h"
#include "services/session/data_manager.h"

namespace zelvane::client {

// The main screen with its sidebar, and its statistics and user pages.
void registerMainPages(ServiceRegistry& registry, PlatformServiceFactory& /*factory*/) {
  registry.registerLazySingleton<MainScreenModel>([&registry] {
    LanguageService& language = registry.get<LanguageService>();
    // Both services are fetched only when the screen calls these functions, so building the model
    // neither loads data nor touches the connection. The order of the arguments matters: the first
    // two have the same shape, and swapping them would still compile.
    auto model = std::make_shared<MainScreenModel>([&registry] { registry.get<DataManager>().initializeData(); },
                                                   [&registry] { registry.get<ConnectionManager>().dispose(); },
                                                   [&language] { return language.isEnglish(); });
    // The model is the receiver, so the connection ends with it and needs no explicit disconnect.
    QObject::connect(&language, &LanguageService::languageChanged, model.get(), &MainScreenModel::languageChanged);
    return model;
  });
  registry.registerLazySingleton<StatisticsModel>([&registry] {
    LanguageService& language = registry.get<LanguageService>();
    return std::make_shared<StatisticsModel>(registry.get<AppState>(), [&language] { return language.isEnglish(); });
  });
  registry.registerLazySingleton<UserScreenModel>([&registry] {
    LanguageService& language = registry.get<LanguageService>();
    auto model = std::make_shared<UserScreenModel>(
        registry.get<AuthService>(), registry.get<AppState>(), registry.get<ConnectionManager>(),
        [&registry](std::function<void(bool)> done) {
          DataManager& data = registry.get<DataManager>();
          // `done` is moved into the inner callback because the clearing may finish after the
          // outer function has returned.
          data.clearAllSensitiveData([&data, done = std::move(done)](bool cleared) {
            // Runs whether or not the clearing succeeded, and before `done`, so the code that
            // continues finds the data manager already reset and still learns the real outcome
            // from `cleared`.
            data.reset();
            done(cleared);
          });
        },
        [&registry] {
          // Set before the navigation, so the flag is already in place when the login screen
          // opens. The result of replace() goes back to the model.
          registry.get<LoginController>().setOpenedFromLogout(true);
          return registry.get<AppNavigator>().replace(QStringLiteral("/"));
        },
        [&registry] { return registry.get<DeviceInfo>().getDeviceId(); }, registry.get<Clock>(), registry.get<Log>(),
        [&language] { return language.isEnglish(); });
    // Runs the model's `changed` on a language switch, since the language function passed above
    // gives a new answer only when it is asked again.
    QObject::connect(&language, &LanguageService::languageChanged, model.get(), &UserScreenModel::changed);
    return model;
  });
}

}  // namespace zelvane::client
