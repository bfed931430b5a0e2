#include "core/platform_service_factory.h"

#include "client_build_settings.h"
#include "services/config/local_storage_service.h"
#include "services/platform/linux/keychain_secure_entry_store.h"
#include "services/platform/linux/linux_installer_platform.h"
#include "services/platform/linux/xdg_auto_start_entry.h"
#include "services/platform/linux/machine_id_device_identity.h"
#include "services/platform/linux/pkexec_backend_launcher.h"
#include "services/platform/linux/sock_diag_listener_owner_check.h"
#include "services/platform/linux/xdg_storage_locations.h"

namespace zelvane::client {

QString PlatformServiceFactory::platformName() { return QStringLiteral("linux"); }

const StorageLocations& PlatformServiceFactory::storageLocations() {
  if (!locations_) locations_ = std::make_unique<XdgStorageLocations>();
  return *locations_;
}

std::shared_ptr<FileLogService> PlatformServiceFactory::createLogService() {
  if (!log_) log_ = std::make_shared<FileLogService>(storageLocations().applicationSupportFolder());
  return log_;
}

std::shared_ptr<StorageService> PlatformServiceFactory::createStorageService(Log& log) {
  if (!storage_) {
    if (!secure_entries_) secure_entries_ = std::make_shared<KeychainSecureEntryStore>();
    const auto prefix = build::client::kLegacyPrefPrefix;
    storage_ = std::make_shared<LocalStorageService>(log, *secure_entries_, storageLocations(),
                                                     QString::fromUtf8(prefix.data(), static_cast<qsizetype>(prefix.size())));
  }
  return storage_;
}

std::shared_ptr<BackendLauncher> PlatformServiceFactory::createBackendLauncher() {
  if (!launcher_) launcher_ = std::make_shared<PkexecBackendLauncher>();
  return launcher_;
}

std::shared_ptr<ListenerOwnerCheck> PlatformServiceFactory::createListenerOwnerCheck() {
  if (!listener_owner_) listener_owner_ = std::make_shared<SockDiagListenerOwnerCheck>();
  return listener_owner_;
}

std::shared_ptr<DeviceIdentity> PlatformServiceFactory::createDeviceIdentity() {
  if (!device_identity_) device_identity_ = std::make_shared<MachineIdDeviceIdentity>();
  return device_identity_;
}

std::shared_ptr<AutoStartEntry> PlatformServiceFactory::createAutoStartEntry() {
  if (!auto_start_) auto_start_ = std::make_shared<XdgAutoStartEntry>(XdgAutoStartEntry::defaultFolder());
  return auto_start_;
}

std::shared_ptr<InstallerPlatform> PlatformServiceFactory::createInstallerPlatform() {
  if (!installer_platform_) installer_platform_ = std::make_shared<LinuxInstallerPlatform>();
  return installer_platform_;
}

// The secure-entry store and the locations stay: instances handed out before refer to them.
void PlatformServiceFactory::resetCachedInstances() {
  storage_.reset();
  log_.reset();
  launcher_.reset();
}

}  // namespace zelvane::client
