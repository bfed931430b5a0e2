/*
 * Wires the client together: init fills the ServiceRegistry area by area, and get<T>() then hands
 * out one shared instance per type. Log, storage, language and logo services are built during the
 * call; most others are factories that run at their first get and fetch what they need from the
 * registry in turn, so creation follows the dependencies rather than the order of the steps. The
 * factories keep references to the registry and the platform factory, so both have to stay alive
 * as long as a service may still be asked for the first time. dispose empties the registry at the
 * end.
 */
#include "core/dependency_injection.h"

#include <stdexcept>

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTimer>

#include "core/app_state.h"
#include "core/area_registrations.h"
#include "core/async_operation_manager.h"
#include "core/errors/api_exception.h"
#include "core/errors/error_handler.h"
#include "core/logo_manager.h"
#include "core/qt_clock.h"
#include "services/api/api_service.h"
#include "services/api/http_api_service.h"
#include "services/api/websocket_service.h"
#include "services/backend/app_lifecycle_service.h"
#include "services/backend/backend_listener_guard.h"
#include "services/backend/backend_service.h"
#include "services/auth/auth_service.h"
#include "services/backend/local_api_requests.h"
#include "services/cloud/api_security_service.h"
#include "services/cloud/cloud_endpoints.h"
#include "services/cloud/lookup_service.h"
#include "services/cloud/qt_cloud_http_client.h"
#include "services/config/device_salt_manager.h"
#include "services/connection/connection_manager.h"
#include "services/connection/reconnect_service.h"
#include "services/connection/unified_server_service.h"
#include "services/design/font_service.h"
#include "services/language/language_service.h"
#include "services/log/log_service.h"
#include "services/notification/message_bar.h"
#include "services/notification/notification_presenter.h"
#include "services/notification/notification_service.h"
#include "services/provisioning/branding_service.h"
#include "services/provisioning/config_file_manager.h"
#include "services/provisioning/server_list_manager.h"
#include "services/routing/routing_settings_model.h"
#include "services/routing/routing_settings_service.h"
#include "services/routing/saved_routing_settings.h"
#include "services/session/data_manager.h"
#include "services/window/window_service.h"

namespace zelvane::client {
namespace {

// Builds its main services at once, because the later steps and factories rely on them: file log
// first, then the log over it, then storage, which is given the log, then language, which is given
// both.
void registerCore(ServiceRegistry& registry, PlatformServiceFactory& factory, const StartupFolders& folders) {
  // Without a log folder the memory log still works: a failure here is not start-up's failure.
  std::shared_ptr<FileLogService> file = factory.createLogService();
  file->initialize();
  registry.registerSingleton(file);
  auto log = std::make_shared<LogService>(file);
  registry.registerSingleton(log);
  // The same object under its interface, so get<Log>() and get<LogService>() reach one log.
  registry.registerSingleton<Log>(log);

  std::shared_ptr<StorageService> storage = factory.createStorageService(*log);
  // A failed load is logged and start-up goes on. The storage is registered all the same, since
  // many factories below call get<StorageService>().
  if (!storage->initialize()) {
    log->error(QStringLiteral("DependencyInjection"),
               QStringLiteral("Failed to initialize cross-platform storage service: ") +
                   QStringLiteral("the preferences could not be loaded"));
  }
  registry.registerSingleton(storage);

  auto language = std::make_shared<LanguageService>(*storage, *log, folders.installer, &LanguageService::systemLocale,
                                                    folders.translations);
  language->initialize();
  registry.registerSingleton(language);
  registry.registerLazySingleton<FontService>([] { return std::make_shared<FontService>(); });
}

void registerInfrastructure(ServiceRegistry& registry, PlatformServiceFactory& factory) {
  registry.registerLazySingleton<Clock>([] { return std::make_shared<QtClock>(); });
  // Login, connection and data services share this manager, and with it one set of names: while
  // one runs an operation called "connect", a start of the same name by another is refused.
  registry.registerLazySingleton<AsyncOperationManager>(
      [&registry] { return std::make_shared<AsyncOperationManager>(registry.get<Clock>()); });
  // An error notice with a code shows that code's text in the interface language.
  registry.registerLazySingleton<NotificationService>([&registry] {
    // `language` is a reference, so the lambda below captures the registry's service itself and
    // stays valid after the factory returns.
    LanguageService& language = registry.get<LanguageService>();
    return std::make_shared<NotificationService>(
        registry.get<Log>(), [&language](int code, const QString& type, const QString& message) {
          // A temporary exception, built only for its text lookup and not thrown. The language is
          // asked for at each call, so a notice follows a language switched in the meantime.
          return ApiException(code, type, message).getUserFriendlyMessage(messageLanguageFromCode(language.language()));
        });
  });
  // The error handler shows its notices through the notification service.
  registry.registerLazySingleton<ErrorHandler>([&registry] {
    LanguageService& language = registry.get<LanguageService>();
    return std::make_shared<ErrorHandler>(registry.get<Log>(), registry.get<NotificationService>(),
                                          [&language] { return language.language(); });
  });
  registry.registerLazySingleton<NotificationPresenter>([&registry] {
    return std::make_shared<NotificationPresenter>(registry.get<NotificationService>(), registry.get<Clock>());
  });
  registry.registerLazySingleton<MessageBar>([] { return std::make_shared<MessageBar>(); });
  registry.registerLazySingleton<WindowService>([&registry] { return std::make_shared<WindowService>(registry.get<Log>()); });
  registry.registerLazySingleton<LocalApiRequests>(
      [&registry] { return std::make_shared<LocalApiRequests>(registry.get<Clock>()); });
  registry.registerLazySingleton<BackendListenerGuard>([&registry, &factory] {
    // Registered inside the factory, so the owner check exists only once the guard has been asked
    // for. A get<ListenerOwnerCheck>() has to come after a get<BackendListenerGuard>().
    registry.registerSingleton(factory.createListenerOwnerCheck());
    return std::make_shared<BackendListenerGuard>(registry.get<Log>(), registry.get<ListenerOwnerCheck>(),
                                                  kLocalApiPort);
  });
  registry.registerLazySingleton<BackendService>([&registry, &factory] {
    registry.registerSingleton(factory.createBackendLauncher());
    // Called for its side effect alone: when the backend service is created before anything else
    // has asked for the guard, this is what registers the owner check fetched below.
    registry.get<BackendListenerGuard>();  // the owner check it shares
    return std::make_shared<BackendService>(registry.get<Log>(), registry.get<Clock>(), registry.get<BackendLauncher>(),
                                            registry.get<ListenerOwnerCheck>(), registry.get<LocalApiRequests>(),
                                            QCoreApplication::applicationDirPath());
  });
}

void registerApi(ServiceRegistry& registry) {
  // Credentials go only to a backend whose listener is the system's.
  registry.registerLazySingleton<HttpApiService>([&registry] {
    BackendListenerGuard& guard = registry.get<BackendListenerGuard>();
    // The answer is turned round: true means the check failed. It is a callback, so the guard is
    // asked at the time of use and not once at creation.
    return std::make_shared<HttpApiService>(registry.get<Clock>(), registry.get<Log>(),
                                            [&guard] { return !guard.verify(QStringLiteral("ApiService")); });
  });
  registry.registerLazySingleton<ApiService>(
      [&registry] { return std::make_shared<ApiService>(registry.get<HttpApiService>(), registry.get<Log>()); });
  registry.registerLazySingleton<WebSocketService>([&registry] {
    LanguageService& language = registry.get<LanguageService>();
    // Holds a callback instead of a fixed language, so texts made after a switch can use the new
    // one.
    WebSocketService::StatusTextSource texts{{}, [&language] { return language.isEnglish(); }};
    return std::make_shared<WebSocketService>(registry.get<HttpApiService>(), registry.get<NotificationService>(),
                                              registry.get<Log>(), texts);
  });
}

// The organisation's cloud: where it is (build settings, or a test build's environment), the
// request signer, the lookup, and the downloaded configuration and branding.
void registerCloud(ServiceRegistry& registry, PlatformServiceFactory& factory) {
  // The environment is copied when the endpoints are first asked for; a variable changed after
  // that has no effect on them.
  registry.registerLazySingleton<CloudEndpoints>([&registry] {
    return std::make_shared<CloudEndpoints>(
        CloudEndpoints::fromBuildSettings(QProcessEnvironment::systemEnvironment(), registry.get<Log>()));
  });
  registry.registerLazySingleton<CloudHttpClient>([&registry] {
    // The endpoints come first, as they carry the extra CA certificates this client is built with.
    return std::make_shared<QtCloudHttpClient>(registry.get<Clock>(), registry.get<CloudEndpoints>().extraCaCertificates);
  });
  registry.registerLazySingleton<ApiSecurityService>(
      [&registry] { return std::make_shared<ApiSecurityService>(registry.get<Clock>()); });
  registry.registerLazySingleton<LookupService>([&registry] {
    return std::make_shared<LookupService>(registry.get<CloudHttpClient>(), registry.get<ApiSecurityService>(),
                                           registry.get<StorageService>(), registry.get<Clock>(), registry.get<Log>(),
                                           registry.get<CloudEndpoints>());
  });
  registry.registerLazySingleton<DeviceSaltManager>([&registry, &factory] {
    return std::make_shared<DeviceSaltManager>(registry.get<Log>(), factory.storageLocations().configsFolder());
  });
  registry.registerLazySingleton<ConfigFileManager>([&registry, &factory] {
    return std::make_shared<ConfigFileManager>(registry.get<CloudHttpClient>(), registry.get<ApiSecurityService>(),
                                               registry.get<StorageService>(), registry.get<DeviceSaltManager>(),
                                               factory.storageLocations(), registry.get<Log>());
  });
  registry.registerLazySingleton<BrandingService>([&registry, &factory] {
    // LogoManager is registered only by registerState, two steps later. That works because this
    // body runs at the first get; a get<BrandingService>() made before that step would find no
    // LogoManager.
    return std::make_shared<BrandingService>(registry.get<CloudHttpClient>(), registry.get<ApiSecurityService>(),
                                             registry.get<StorageService>(), registry.get<LogoManager>(),
                                             factory.storageLocations(), registry.get<Log>());
  });
  registry.registerLazySingleton<ServerListManager>([&registry] {
    return std::make_shared<ServerListManager>(registry.get<ConfigFileManager>(), registry.get<BrandingService>(),
                                               registry.get<ApiService>(), registry.get<StorageService>(),
                                               registry.get<DeviceSaltManager>(), registry.get<Clock>(),
                                               registry.get<Log>());
  });
}

void registerBusiness(ServiceRegistry& registry) {
  // Once the backend answers, the link comes up (the API service ignores a second initialisation
  // while it is up).
  registry.registerLazySingleton<AppLifecycleService>([&registry] {
    auto lifecycle = std::make_shared<AppLifecycleService>(registry.get<Log>(), registry.get<Clock>(),
                                                           registry.get<LocalApiRequests>());
    // Fetched here, outside the hook, so both the API and the event service exist before the hook
    // can run.
    ApiService& api = registry.get<ApiService>();
    registry.get<WebSocketService>();  // follows the events from the first connection on
    // A plain pointer: the lifecycle service keeps the hook, and a shared_ptr captured in it would
    // make the service own itself and never be destroyed.
    QObject* context = lifecycle.get();
    lifecycle->setBackendAnsweredHook([&api, context] {
      // The check lets a repeated answer pass without effect while the link is up, and initialises
      // again once isInitialized() is false. The empty callback drops the result.
      if (!api.isInitialized()) api.initialize(context, [](bool) {});
    });
    return lifecycle;
  });
}

// What the screens show and the commands they give: the connection and user record, the routing
// choice (filled from the saved settings right after its first use), the login, the events'
// data.
void registerState(ServiceRegistry& registry) {
  registry.registerSingleton(std::make_shared<LogoManager>());
  registry.registerLazySingleton<AppState>([&registry] {
    LanguageService& language = registry.get<LanguageService>();
    auto state = std::make_shared<AppState>(registry.get<Log>(), registry.get<Clock>(),
                                            [&language] { return language.isEnglish(); });
    // Done before the state is handed out, so its first reader already gets the interface
    // information kept from an earlier run.
    state->initializeStorage(registry.get<StorageService>());
    // Server names follow the interface language.
    QObject::connect(&language, &LanguageService::languageChanged, state.get(), &AppState::notifyChanged);
    return state;
  });
  registry.registerLazySingleton<RoutingSettingsService>([&registry] {
    return std::make_shared<RoutingSettingsService>(registry.get<StorageService>(), registry.get<ApiService>(),
                                                    registry.get<ServerListManager>(), registry.get<Log>());
  });
  registry.registerLazySingleton<RoutingSettingsModel>([&registry] {
    registry.get<Log>().info(QStringLiteral("Ovex"), QStringLiteral("Getting RoutingSettingsModel from service locator"));
    auto model = std::make_shared<RoutingSettingsModel>();
    // The saved settings are loaded in a later step, so the first frames do not wait for them.
    QTimer::singleShot(0, model.get(), [&registry, model = model.get()] {
      // The services are looked up inside the delayed step, so building them is put off too. The
      // model is the timer's context: if it is destroyed first, the step is dropped and the plain
      // pointer is not used. Until the step runs, readers see the model's starting values.
      loadSavedRoutingSettings(*model, registry.get<RoutingSettingsService>(), registry.get<ServerListManager>(),
                               registry.get<StorageService>(), registry.get<Log>());
    });
    return model;
  });
  registry.registerLazySingleton<AuthService>([&registry] {
    return std::make_shared<AuthService>(registry.get<ApiService>(), registry.get<StorageService>(),
                                         registry.get<AppState>(), registry.get<AsyncOperationManager>(),
                                         registry.get<Log>());
  });
  registry.registerLazySingleton<UnifiedServerService>([&registry] {
    return std::make_shared<UnifiedServerService>(registry.get<LookupService>(), registry.get<ServerListManager>(),
                                                  registry.get<Log>());
  });
  registry.registerLazySingleton<ConnectionManager>([&registry] {
    LanguageService& language = registry.get<LanguageService>();
    return std::make_shared<ConnectionManager>(
        registry.get<ApiService>(), registry.get<AppState>(), registry.get<AuthService>(),
        registry.get<UnifiedServerService>(), registry.get<ServerListManager>(), registry.get<AsyncOperationManager>(),
        registry.get<ErrorHandler>(), registry.get<Clock>(), registry.get<Log>(),
        [&language] { return language.isEnglish(); });
  });
  // The event client hands "reconnect_required" to the reconnect procedure.
  registry.registerLazySingleton<ReconnectService>([&registry] {
    auto reconnect = std::make_shared<ReconnectService>(registry.get<ConnectionManager>(), registry.get<AppState>(),
                                                        registry.get<Clock>(), registry.get<Log>());
    // The event service gets a plain pointer; the registry's shared_ptr is what keeps the handler
    // alive. The handler is installed only when this factory runs, not when the event service is
    // created.
    registry.get<WebSocketService>().setReconnectHandler(reconnect.get());
    return reconnect;
  });
  registry.registerLazySingleton<DataManager>([&registry] {
    // The call matters, not its result: no other factory here asks for ReconnectService, and its
    // own factory is what installs the reconnect handler.
    registry.get<ReconnectService>();
    // Fetching RoutingSettingsModel also schedules the load of the saved routing settings, if this
    // is its first use.
    return std::make_shared<DataManager>(
        registry.get<WebSocketService>(), registry.get<ApiService>(), registry.get<AppState>(),
        registry.get<StorageService>(), registry.get<ErrorHandler>(), registry.get<AsyncOperationManager>(),
        registry.get<Clock>(), registry.get<Log>(), registry.get<RoutingSettingsModel>(),
        registry.get<RoutingSettingsService>(), registry.get<ServerListManager>());
  });
}

}  // namespace

// Nothing is rolled back when a step throws: what earlier steps registered stays in the registry.
void DependencyInjection::init(ServiceRegistry& registry, PlatformServiceFactory& factory,
                               const StartupFolders& folders) {
  try {
    registerCore(registry, factory, folders);
    registerInfrastructure(registry, factory);
    registerApi(registry);
    registerCloud(registry, factory);
    registerBusiness(registry);
    registerState(registry);
    registerShell(registry, factory);
    registerUpdate(registry, factory);
    registerLogsAbout(registry, factory);
    registerLogin(registry, factory);
    registerConnection(registry, factory);
    registerMainPages(registry, factory);
    registerSettings(registry, factory);
  } catch (const std::exception& failure) {
    // Only the text of the cause is kept, not its type: "disk full" arrives as "Failed to
    // initialize dependency injection: disk full". Something thrown that is not a std::exception
    // passes through unchanged.
    throw std::runtime_error(std::string("Failed to initialize dependency injection: ") + failure.what());
  }
}

void DependencyInjection::registerNavigatorKey(ServiceRegistry& registry, std::shared_ptr<AppNavigator> navigator) {
  try {
    // The first navigator wins. On a second call the registry keeps the one it has, and the
    // caller's share in the passed one is simply let go.
    if (!registry.isRegistered<AppNavigator>()) registry.registerSingleton(std::move(navigator));
  } catch (const std::exception& failure) {
    throw std::runtime_error(std::string("Failed to register navigator key: ") + failure.what());
  }
}

// An exception leaving a noexcept function ends the program, so a failing clean-up is swallowed
// here. Objects owned by the registry alone are destroyed, so references obtained through get<T>()
// must not be used afterwards.
void DependencyInjection::dispose(ServiceRegistry& registry) noexcept {
  try {
    registry.reset();
  } catch (...) {
  }
}

}  // namespace zelvane::client
