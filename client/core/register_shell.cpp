/*
 * Describes how the desktop shell's services are made: the single-instance check, the notice
 * setting, the tray, the window's close handling and the auto-start entry. Nothing is built here;
 * each lambda runs at the first lookup of its type and fetches its collaborators from the registry
 * then, so those must be registered by that time. The lambdas keep references to the registry and
 * the platform factory, so both must outlive the lookups.
 */
#include "core/area_registrations.h"

#include <exception>
#include <memory>

#include <QCoreApplication>

#include "core/app_state.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/platform_service_factory.h"
#include "services/api/api_service.h"
#include "services/backend/backend_service.h"
#include "services/config/storage_service.h"
#include "services/connection/connection_manager.h"
#include "services/connection/reconnect_service.h"
#include "services/language/language_service.h"
#include "services/shell/auto_start_service.h"
#include "services/shell/connection_notice_setting.h"
#include "services/shell/single_instance_service.h"
#include "services/shell/tray_service.h"
#include "services/shell/window_close_handler.h"
#include "services/window/window_service.h"

namespace zelvane::client {

void registerShell(ServiceRegistry& registry, PlatformServiceFactory& factory) {
  registry.registerLazySingleton<SingleInstanceService>([&registry] {
    return std::make_shared<SingleInstanceService>(registry.get<Log>(), registry.get<WindowService>(),
                                                   registry.get<Clock>());
  });
  registry.registerLazySingleton<ConnectionNoticeSetting>(
      [&registry] { return std::make_shared<ConnectionNoticeSetting>(registry.get<StorageService>()); });
  // The tray follows the connection: a disconnect counts as the user's while ConnectionManager
  // runs one outside the reconnect procedure.
  registry.registerLazySingleton<TrayService>([&registry] {
    // get() throws for an unregistered type, so the check comes first and the tray receives null
    // instead.
    LanguageService* language = registry.isRegistered<LanguageService>() ? &registry.get<LanguageService>() : nullptr;
    auto tray = std::make_shared<TrayService>(registry.get<Log>(), registry.get<WindowService>(), language,
                                              &PlatformServiceFactory::trayHostPresent);
    ConnectionManager& connections = registry.get<ConnectionManager>();
    ReconnectService& reconnect = registry.get<ReconnectService>();
    ConnectionNoticeSetting& setting = registry.get<ConnectionNoticeSetting>();
    // Both lambdas ask the services at the time of the call: {true, false} is a disconnect outside
    // the reconnect procedure, {true, true} one within it. The captured services are created
    // before the tray is recorded, so reset() drops the tray's entry first.
    tray->followConnection(
        registry.get<AppState>(),
        [&connections, &reconnect] {
          return ConnectionNotices::Cause{connections.isDisconnecting(), reconnect.isInProgress()};
        },
        [&setting] { return setting.enabled(); });
    return tray;
  });
  // The close paths of the window and the tray's exit; without a tray service, the backend is
  // what the last exit asks to stop.
  registry.registerLazySingleton<WindowCloseHandler>([&registry] {
    TrayService* tray = nullptr;
    WindowCloseHandler::Options options;
    try {
      // When this lookup throws, tray stays null and the handler is still made, with the failure's
      // text and the backend in its options.
      tray = &registry.get<TrayService>();
    } catch (const std::exception& failure) {
      options.trayMissingCause = QString::fromUtf8(failure.what());
      options.backend = &registry.get<BackendService>();
    }
    return std::make_shared<WindowCloseHandler>(registry.get<Log>(), registry.get<ApiService>(), registry.get<AppState>(),
                                                registry.get<WindowService>(), registry.get<Clock>(), tray,
                                                std::move(options));
  });
  registry.registerLazySingleton<AutoStartService>([&registry, &factory] {
    // Registered inside the lambda, so the platform entry is made only once AutoStartService is
    // wanted. It must come before the lookup of AutoStartEntry below.
    registry.registerSingleton(factory.createAutoStartEntry());
    return std::make_shared<AutoStartService>(registry.get<Log>(), registry.get<StorageService>(),
                                              registry.get<AutoStartEntry>(), QCoreApplication::applicationFilePath());
  });
}

}  // namespace zelvane::client
