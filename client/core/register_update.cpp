/*
 * Wires up the client's updating: a factory that makes a new update service at each call, and
 * above it the progress model, the dialog model and the manager. Looking up the manager looks up
 * the dialog model, which in turn looks up the progress model. The installer platform is created
 * during registration, while the downloader and the three upper objects wait for their first
 * lookup.
 */
#include "core/area_registrations.h"

#include <memory>

#include "core/clock.h"
#include "core/log.h"
#include "core/version_info.h"
#include "services/config/storage_service.h"
#include "services/language/language_service.h"
#include "services/notification/message_bar.h"
#include "services/update/update_dialog_model.h"
#include "services/update/update_manager.h"
#include "services/update/update_progress_model.h"
#include "services/update/update_service.h"
#include "build_settings.h"
#include "services/cloud/api_security_service.h"
#include "services/cloud/cloud_endpoints.h"
#include "services/cloud/cloud_http_client.h"
#include "services/update/client_update_service.h"
#include "services/update/qt_update_downloader.h"

namespace zelvane::client {

void registerUpdate(ServiceRegistry& registry, PlatformServiceFactory& factory) {
  // --- The update service: one per use, made by the factory with the client's configuration ---
  registry.registerSingleton<InstallerPlatform>(factory.createInstallerPlatform());
  registry.registerLazySingleton<UpdateDownloader>([&registry] {
    return std::make_shared<QtUpdateDownloader>(registry.get<CloudEndpoints>().extraCaCertificates);
  });
  // The function object is registered at once, but its body runs at each call, so the endpoints
  // and clients need not be registered yet. Two calls give two services, each owned by its caller,
  // built from the same registry instances.
  registry.registerSingleton<UpdateServiceFactory>(std::make_shared<UpdateServiceFactory>([&registry] {
    const CloudEndpoints& endpoints = registry.get<CloudEndpoints>();
    // The braces fill the parts by position, so the order here must follow the declaration. The
    // version is passed with its length and needs no terminating null.
    UpdateServiceParts parts{registry.get<CloudHttpClient>(),
                             registry.get<ApiSecurityService>(),
                             registry.get<UpdateDownloader>(),
                             registry.get<InstallerPlatform>(),
                             registry.get<StorageService>(),
                             registry.get<Clock>(),
                             registry.get<Log>(),
                             {endpoints.updatePrimary, endpoints.updateSecondary},
                             endpoints.updateSigningKeyPem,
                             QString::fromUtf8(build::kAppVersion.data(), static_cast<qsizetype>(build::kAppVersion.size()))};
    return std::unique_ptr<UpdateService>(
        std::make_unique<ClientUpdateService>(UpdateConfig::forClient(endpoints), std::move(parts)));
  }));

  // --- The update manager and the update dialogs' state ---
  // Each use makes its service with the factory of the update service, looked up then.
  const auto makeService = [&registry] { return registry.get<UpdateServiceFactory>()(); };
  // makeService is captured by value because the local is gone when this lambda runs.
  registry.registerLazySingleton<UpdateProgressModel>([&registry, makeService] {
    LanguageService& language = registry.get<LanguageService>();
    auto progress = std::make_shared<UpdateProgressModel>(makeService, registry.get<Log>(),
                                                          [&language] { return language.isEnglish(); });
    // The model is the receiver, so Qt drops the connection when the model is destroyed.
    QObject::connect(&language, &LanguageService::languageChanged, progress.get(), &UpdateProgressModel::retranslate);
    return progress;
  });
  registry.registerLazySingleton<UpdateDialogModel>([&registry] {
    LanguageService& language = registry.get<LanguageService>();
    // This lookup creates the progress model, if need be, before the dialog connects below. Its
    // slot is therefore connected first, and Qt runs a signal's slots in the order of connection.
    auto dialog = std::make_shared<UpdateDialogModel>(registry.get<UpdateProgressModel>(), &VersionInfo::fullVersion,
                                                      [&language] { return language.isEnglish(); });
    QObject::connect(&language, &LanguageService::languageChanged, dialog.get(), &UpdateDialogModel::retranslate);
    return dialog;
  });
  // The manager has no languageChanged connection; it gets a function that reads the current
  // language at each call.
  registry.registerLazySingleton<UpdateManager>([&registry, makeService] {
    LanguageService& language = registry.get<LanguageService>();
    return std::make_shared<UpdateManager>(makeService, registry.get<UpdateDialogModel>(), registry.get<MessageBar>(),
                                           registry.get<StorageService>(), registry.get<Clock>(), registry.get<Log>(),
                                           [&language] { return language.isEnglish(); });
  });
}

}  // namespace zelvane::client
