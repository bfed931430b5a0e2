#pragma once

// The device name on Windows: the computer's name, "-", and the system's product id (read from
// the registry by WindowsDeviceName).

#include "services/platform/device_identity.h"

namespace zelvane::client {

class RegistryDeviceIdentity final : public DeviceIdentity {
 public:
  std::optional<QString> deviceName() override;
};

}  // namespace zelvane::client
