#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/ip_network.h"
#include "common/logger.h"

namespace zelvane::platform {

using common::IpAddress;
using common::IpNetwork;

// What Configure sets; empty or zero members leave the current value unchanged.
struct DeviceConfig {
  std::string name;
  int mtu = 0;
  std::vector<IpNetwork> addresses;
};

// The virtual adapter ("ZelvaneTun"). One per process; it outlives every session. All operations
// are safe to call from several threads: the adapter reader reads while the receive task writes,
// and session set-up and teardown change the configuration.
class Device {
 public:
  virtual ~Device() = default;

  // Opens (or creates) the adapter and brings it up. Called once, by the background starter.
  virtual common::Error Start() = 0;
  // Flushes the adapter's configuration and releases it. A Read waiting at that moment returns
  // promptly with "device is not up".
  virtual common::Error Stop() = 0;
  virtual common::Error Close() { return Stop(); }
  virtual bool IsUp() const = 0;

  // One IP packet from the host into `buffer`, waiting at most `timeout`; 0 when none came (so a
  // reader can notice that its session ended). A packet longer than the buffer is cut to it.
  // Fails with "device is not up" when the adapter is stopped.
  virtual common::Result<std::size_t> Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;
  // Hands one IP packet to the host. A device may hold packets back until FlushWrites, to hand a
  // burst over at once; the failure to write a held packet is then FlushWrites' to report.
  virtual common::Result<std::size_t> Write(std::span<const std::uint8_t> packet) = 0;
  // Hands over what Write held back. The receive task calls it after each burst from the gateway.
  virtual common::Error FlushWrites() { return common::Error(); }

  virtual std::string Name() const = 0;
  virtual int MTU() const = 0;
  virtual std::vector<IpNetwork> Addresses() const = 0;

  virtual common::Error Configure(const DeviceConfig& config) = 0;
  virtual common::Error SetAddresses(const std::vector<IpNetwork>& addresses) = 0;
  virtual common::Error SetMTU(int mtu) = 0;
  // Adds a route through this adapter; adding one that exists succeeds.
  virtual common::Error AddRoute(const IpNetwork& destination, const IpAddress& gateway, std::uint32_t metric) = 0;
  // Removes a route from this adapter; removing one that is missing succeeds. No gateway: any.
  virtual common::Error DeleteRoute(const IpNetwork& destination, const std::optional<IpAddress>& gateway) = 0;
  // Refuses traffic to `destination` instead of letting it leave through another interface (see
  // NetworkInterface::AddBlockingRoute). The device keeps a note of it in the state directory until
  // it is deleted, so that a start after a crash removes what the dead process left; Stop deletes
  // what is left. Adding one that exists and deleting one that is missing succeed.
  virtual common::Error AddBlockingRoute(const IpNetwork& destination) = 0;
  virtual common::Error DeleteBlockingRoute(const IpNetwork& destination) = 0;
  // An empty list clears the adapter's DNS servers.
  virtual common::Error SetDNS(const std::vector<IpAddress>& servers) = 0;
  virtual common::Error SetDefaultGateway(const IpAddress& gateway) = 0;
  // Removes every address, route and DNS server of the adapter.
  virtual common::Error FlushConfiguration() = 0;
};

// The adapter of this OS ("ZelvaneTun", MTU 1420), stopped.
common::Result<std::shared_ptr<Device>> CreatePlatformDevice(const common::LoggerPtr& log);

}  // namespace zelvane::platform
