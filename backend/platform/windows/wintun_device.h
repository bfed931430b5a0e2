#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/device.h"
#include "platform/network_interface.h"
#include "windows/wintun_library.h"

namespace zelvane::platform::windows {

// What a device needs from outside: where wintun.dll is, and the configuration layer bound to the
// adapter's LUID. Tests replace both.
struct WintunDeviceOptions {
  std::function<WintunSearch()> search = &WintunSearch::OfThisProcess;
  std::function<std::shared_ptr<NetworkInterface>(std::uint64_t luid, std::string name, const common::LoggerPtr& log)>
      new_interface = &NewNetworkInterface;
};

// The adapter "ZelvaneTun" through Wintun, stopped.
std::shared_ptr<Device> NewWintunDevice(const common::LoggerPtr& log, WintunDeviceOptions options = {});

}  // namespace zelvane::platform::windows
