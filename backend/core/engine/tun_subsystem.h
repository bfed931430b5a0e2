#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/logger.h"
#include "platform/device.h"

namespace zelvane::engine {

// The process's one adapter and the operations the engine applies to it. Every operation except
// Initialize, CreateDevice and Shutdown fails with code 3003 "no TUN device available" while
// there is no device.
class TunSubsystem {
 public:
  using DeviceFactory = std::function<common::Result<std::shared_ptr<platform::Device>>()>;

  explicit TunSubsystem(DeviceFactory factory);

  // First call only: narrows the logger ("tun-manager") and marks the subsystem ready.
  void Initialize(const common::LoggerPtr& log);
  // The current device, made on first use. Code 3003 before Initialize or when making it fails.
  common::Result<std::shared_ptr<platform::Device>> CreateDevice();
  std::shared_ptr<platform::Device> CurrentDevice() const;

  common::Error StartDevice();                               // code 300 on failure
  common::Error ConfigureDevice(const platform::DeviceConfig& config);  // code 305 on failure
  common::Error AddDeviceRoute(const common::IpNetwork& destination, const common::IpAddress& gateway,
                               std::uint32_t metric);
  common::Error DeleteDeviceRoute(const common::IpNetwork& destination, const std::optional<common::IpAddress>& gateway);
  common::Error AddDeviceBlockingRoute(const common::IpNetwork& destination);
  common::Error DeleteDeviceBlockingRoute(const common::IpNetwork& destination);
  common::Error SetDeviceDNS(const std::vector<common::IpAddress>& servers);
  common::Error FlushDeviceConfiguration();
  // Closes and forgets the device (code 302 when closing fails; the device then stays).
  common::Error Shutdown();

 private:
  common::Result<std::shared_ptr<platform::Device>> Require(const char* operation) const;

  DeviceFactory factory_;
  mutable std::mutex mutex_;
  common::LoggerPtr log_;
  bool initialized_ = false;
  std::shared_ptr<platform::Device> device_;
};

}  // namespace zelvane::engine
