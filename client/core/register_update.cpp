#include "core/area_registrations.h"

#include <memory>

#include "core/clock.h"
#include "core/log.h"
#include "services/config/storage_service.h"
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
  registry.registerSingleton<UpdateServiceFactory>(std::make_shared<UpdateServiceFactory>([&registry] {
    const CloudEndpoints& endpoints = registry.get<CloudEndpoints>();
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
}

}  // namespace zelvane::client
