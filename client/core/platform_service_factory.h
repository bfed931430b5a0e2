#pragma once

// The one place that picks the OS's implementation of each of the client's platform facilities.
// Each create call returns the same object every time (cached here) until the cache is emptied
// by the start-up fallback. The factory must outlive every instance it hands out.

#include <memory>

#include <QString>

#include "core/log.h"
#include "services/config/storage_service.h"
#include "services/log/file_log_service.h"
#include "services/platform/auto_start_entry.h"
#include "services/platform/backend_launcher.h"
#include "services/platform/device_identity.h"
#include "services/platform/installer_platform.h"
#include "services/platform/listener_owner_check.h"
#include "services/platform/secure_entry_store.h"
#include "services/platform/storage_locations.h"

namespace zelvane::client {

class PlatformServiceFactory {
 public:
  // The OS as log lines name it.
  static QString platformName();
  // The platform the cloud's requests name: the product's wire value, whatever the host.
  static QString platformTypeForApi() { return QStringLiteral("windows"); }
  static bool shouldUseDesktopLayout() { return true; }
  // Whether a tray can show the client's icon now (asked again when a tray may have come).
  static bool trayHostPresent();

  const StorageLocations& storageLocations();
  // The FileLogService over the application-support folder; not yet initialised.
  std::shared_ptr<FileLogService> createLogService();
  // The StorageService, not yet initialised; `log` must outlive it.
  std::shared_ptr<StorageService> createStorageService(Log& log);

  // How the backend is started with the rights it needs (elevated, or directly as root).
  std::shared_ptr<BackendLauncher> createBackendLauncher();
  // Who owns the listener on a loopback port: the backend is the system's, never another user's.
  std::shared_ptr<ListenerOwnerCheck> createListenerOwnerCheck();
  // The user's start-with-the-desktop entry.
  std::shared_ptr<AutoStartEntry> createAutoStartEntry();
  // What the OS tells about the machine for the device id.
  std::shared_ptr<DeviceIdentity> createDeviceIdentity();
  // Where the self-update keeps and runs its installers.
  std::shared_ptr<InstallerPlatform> createInstallerPlatform();

  void initializePlatformDetection() { platform_detected_ = true; }
  bool platformDetected() const { return platform_detected_; }
  // Forgets the cached instances (the start-up fallback).
  void resetCachedInstances();

 private:
  // The OS's own forms, one file per OS (platform_service_factory_linux.cpp, ..._windows.cpp).
  static std::unique_ptr<StorageLocations> makeStorageLocations();
  static std::shared_ptr<SecureEntryStore> makeSecureEntryStore();
  static std::shared_ptr<BackendLauncher> makeBackendLauncher();
  static std::shared_ptr<ListenerOwnerCheck> makeListenerOwnerCheck();
  static std::shared_ptr<AutoStartEntry> makeAutoStartEntry();
  static std::shared_ptr<DeviceIdentity> makeDeviceIdentity();
  static std::shared_ptr<InstallerPlatform> makeInstallerPlatform();

  std::unique_ptr<StorageLocations> locations_;
  std::shared_ptr<SecureEntryStore> secure_entries_;
  std::shared_ptr<FileLogService> log_;
  std::shared_ptr<StorageService> storage_;
  std::shared_ptr<BackendLauncher> launcher_;
  std::shared_ptr<ListenerOwnerCheck> listener_owner_;
  std::shared_ptr<AutoStartEntry> auto_start_;
  std::shared_ptr<DeviceIdentity> device_identity_;
  std::shared_ptr<InstallerPlatform> installer_platform_;
  bool platform_detected_ = false;
};

}  // namespace zelvane::client
