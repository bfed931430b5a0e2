#pragma once

// A DeviceIdentity that answers what the test chose, and counts how often it was asked.

#include <optional>
#include <utility>

#include "services/platform/device_identity.h"

namespace zelvane::client::fake {

class FixedDeviceIdentity final : public DeviceIdentity {
 public:
  explicit FixedDeviceIdentity(std::optional<QString> name = std::nullopt) : name_(std::move(name)) {}

  std::optional<QString> deviceName() override {
    ++asked;
    return name_;
  }

  int asked = 0;

 private:
  std::optional<QString> name_;
};

}  // namespace zelvane::client::fake
