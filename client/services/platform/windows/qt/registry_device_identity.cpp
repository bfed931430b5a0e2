/*
 * Passes on the name from WindowsDeviceName as a QString, keeping "no name" as nullopt so that it
 * differs from an empty one.
 */
#include "services/platform/windows/qt/registry_device_identity.h"

#include "services/platform/windows/qt/windows_text.h"
#include "services/platform/windows/windows_device_name.h"

namespace zelvane::client {

std::optional<QString> RegistryDeviceIdentity::deviceName() {
  const std::optional<std::string> name = windows::WindowsDeviceName().DeviceName();
  if (!name) return std::nullopt;
  return windows::fromUnit(*name);
}

}  // namespace zelvane::client
