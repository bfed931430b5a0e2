// The Windows forms of the client's platform facilities.
#include <QCoreApplication>
#include <QDir>

#include "core/platform_service_factory.h"
#include "services/platform/windows/qt/app_data_storage_locations.h"
#include "services/platform/windows/qt/dpapi_secure_entry_store.h"
#include "services/platform/windows/qt/elevated_backend_launcher.h"
#include "services/platform/windows/qt/registry_device_identity.h"
#include "services/platform/windows/qt/run_key_auto_start_entry.h"
#include "services/platform/windows/qt/tcp_table_listener_owner_check.h"
#include "services/platform/windows/qt/windows_installer_platform.h"

namespace zelvane::client {

// Has the same text as platformTypeForApi() on this OS only; code that needs the wire value must
// still call that one.
QString PlatformServiceFactory::platformName() { return QStringLiteral("windows"); }

// The taskbar's notification area is always there.
bool PlatformServiceFactory::trayHostPresent() { return true; }

std::unique_ptr<StorageLocations> PlatformServiceFactory::makeStorageLocations() {
  return std::make_unique<AppDataStorageLocations>();
}

std::shared_ptr<SecureEntryStore> PlatformServiceFactory::makeSecureEntryStore() {
  // This function is static and cannot reach the factory's locations_, so a temporary object
  // supplies the folder. It is of the same class that makeStorageLocations() uses; if one of the
  // two is changed to another class, the other must follow, or secrets and settings would end up
  // in different folders.
  return std::make_shared<DpapiSecureEntryStore>(AppDataStorageLocations().applicationSupportFolder());
}

std::shared_ptr<BackendLauncher> PlatformServiceFactory::makeBackendLauncher() {
  return std::make_shared<ElevatedBackendLauncher>();
}

// The installed backend is the one beside the UI.
std::shared_ptr<ListenerOwnerCheck> PlatformServiceFactory::makeListenerOwnerCheck() {
  // applicationDirPath() needs the application object, so the first createListenerOwnerCheck()
  // call must come after that is constructed. The file name is asked of a temporary launcher of
  // the class that starts the backend, so the two cannot disagree on it. With the UI in C:/App and
  // the name b.exe, the check is given C:/App/b.exe.
  return std::make_shared<TcpTableListenerOwnerCheck>(
      QDir(QCoreApplication::applicationDirPath()).filePath(ElevatedBackendLauncher().executableName()));
}

std::shared_ptr<AutoStartEntry> PlatformServiceFactory::makeAutoStartEntry() {
  return std::make_shared<RunKeyAutoStartEntry>();
}

std::shared_ptr<DeviceIdentity> PlatformServiceFactory::makeDeviceIdentity() {
  return std::make_shared<RegistryDeviceIdentity>();
}

std::shared_ptr<InstallerPlatform> PlatformServiceFactory::makeInstallerPlatform() {
  return std::make_shared<WindowsInstallerPlatform>();
}

}  // namespace zelvane::client
