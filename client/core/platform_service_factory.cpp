/*
 * Builds each platform facility on first request and keeps it in a member, so later calls hand out
 * the same object. The concrete classes come from the make functions, which have one definition
 * per OS. The log service and the storage service both take their folders from the one
 * StorageLocations held here. The caches are filled without a lock, so calls must not overlap
 * across threads.
 */
#include "core/platform_service_factory.h"

#include "client_build_settings.h"
#include "services/config/local_storage_service.h"

namespace zelvane::client {

const StorageLocations& PlatformServiceFactory::storageLocations() {
  if (!locations_) locations_ = makeStorageLocations();
  return *locations_;
}

std::shared_ptr<FileLogService> PlatformServiceFactory::createLogService() {
  if (!log_) log_ = std::make_shared<FileLogService>(storageLocations().applicationSupportFolder());
  return log_;
}

// `log` matters only when the storage is built: while one is cached, a later call's argument is
// ignored.
std::shared_ptr<StorageService> PlatformServiceFactory::createStorageService(Log& log) {
  if (!storage_) {
    // Kept in a member of its own because the storage works on it by reference; after a reset the
    // next storage gets this same store.
    if (!secure_entries_) secure_entries_ = makeSecureEntryStore();
    const auto prefix = build::client::kLegacyPrefPrefix;
    storage_ = std::make_shared<LocalStorageService>(log, *secure_entries_, storageLocations(),
                                                     QString::fromUtf8(prefix.data(), static_cast<qsizetype>(prefix.size())));
  }
  return storage_;
}

std::shared_ptr<BackendLauncher> PlatformServiceFactory::createBackendLauncher() {
  if (!launcher_) launcher_ = makeBackendLauncher();
  return launcher_;
}

std::shared_ptr<ListenerOwnerCheck> PlatformServiceFactory::createListenerOwnerCheck() {
  if (!listener_owner_) listener_owner_ = makeListenerOwnerCheck();
  return listener_owner_;
}

std::shared_ptr<DeviceIdentity> PlatformServiceFactory::createDeviceIdentity() {
  if (!device_identity_) device_identity_ = makeDeviceIdentity();
  return device_identity_;
}

std::shared_ptr<AutoStartEntry> PlatformServiceFactory::createAutoStartEntry() {
  if (!auto_start_) auto_start_ = makeAutoStartEntry();
  return auto_start_;
}

std::shared_ptr<InstallerPlatform> PlatformServiceFactory::createInstallerPlatform() {
  if (!installer_platform_) installer_platform_ = makeInstallerPlatform();
  return installer_platform_;
}

// The secure-entry store and the locations stay: instances handed out before refer to them.
void PlatformServiceFactory::resetCachedInstances() {
  // Drops only the factory's references. A caller still holding a shared pointer keeps the old
  // object alive, while the next create call builds a new one beside it.
  storage_.reset();
  log_.reset();
  launcher_.reset();
}

}  // namespace zelvane::client
