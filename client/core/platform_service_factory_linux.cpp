// The Linux forms of the client's platform facilities.
#include "core/platform_service_factory.h"
#include "services/platform/linux/keychain_secure_entry_store.h"
#include "services/platform/linux/linux_installer_platform.h"
#include "services/platform/linux/machine_id_device_identity.h"
#include "services/platform/linux/pkexec_backend_launcher.h"
#include "services/platform/linux/sock_diag_listener_owner_check.h"
#include "services/platform/linux/tray_host_probe.h"
#include "services/platform/linux/xdg_auto_start_entry.h"
#include "services/platform/linux/xdg_storage_locations.h"

namespace zelvane::client {

// Not interchangeable with platformTypeForApi(), which answers "windows" on this OS too.
QString PlatformServiceFactory::platformName() { return QStringLiteral("linux"); }

// The answer is not cached here, so each call asks the probe again.
bool PlatformServiceFactory::trayHostPresent() { return TrayHostPresent(); }

// The only make function that gives sole ownership: the factory keeps the object and lends it out
// as a const reference.
std::unique_ptr<StorageLocations> PlatformServiceFactory::makeStorageLocations() {
  return std::make_unique<XdgStorageLocations>();
}

// Needs no folder, whereas the Windows store is constructed with the application-support folder.
std::shared_ptr<SecureEntryStore> PlatformServiceFactory::makeSecureEntryStore() {
  return std::make_shared<KeychainSecureEntryStore>();
}

std::shared_ptr<BackendLauncher> PlatformServiceFactory::makeBackendLauncher() {
  return std::make_shared<PkexecBackendLauncher>();
}

// Takes no backend path, unlike the Windows form, which is given the expected executable.
std::shared_ptr<ListenerOwnerCheck> PlatformServiceFactory::makeListenerOwnerCheck() {
  return std::make_shared<SockDiagListenerOwnerCheck>();
}

std::shared_ptr<AutoStartEntry> PlatformServiceFactory::makeAutoStartEntry() {
  // The entry class receives its folder as an argument, so the location is chosen here and another
  // folder could be passed without changing the class.
  return std::make_shared<XdgAutoStartEntry>(XdgAutoStartEntry::defaultFolder());
}

std::shared_ptr<DeviceIdentity> PlatformServiceFactory::makeDeviceIdentity() {
  return std::make_shared<MachineIdDeviceIdentity>();
}

std::shared_ptr<InstallerPlatform> PlatformServiceFactory::makeInstallerPlatform() {
  return std::make_shared<LinuxInstallerPlatform>();
}

}  // namespace zelvane::client
