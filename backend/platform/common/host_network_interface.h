#pragma once

#include <optional>
#include <string>

#include "common/logger.h"
#include "platform/network_interface.h"

namespace zelvane::platform {

// What every OS's interface configuration shares: the tolerance of adds that exist and deletes
// that miss, the texts of the failures and the log entries. An OS implementation supplies the
// primitives below and its DNS calls.
class HostNetworkInterface : public NetworkInterface {
 public:
  common::Error AddIPAddress(const IpNetwork& address) override;
  common::Error DeleteIPAddress(const IpNetwork& address) override;
  common::Error AddRoute(const IpNetwork& destination, const IpAddress& next_hop, std::uint32_t metric) override;
  common::Error DeleteRoute(const IpNetwork& destination, const IpAddress& next_hop) override;
  common::Error AddBlockingRoute(const IpNetwork& destination) override;
  common::Error DeleteBlockingRoute(const IpNetwork& destination) override;
  // The IPv4 half is binding, the IPv6 half best effort.
  common::Error FlushIPAddresses() override;
  common::Error FlushRoutes() override;
  std::string Name() const override { return name_; }

 protected:
  enum class Family { kIPv4, kIPv6 };

  HostNetworkInterface(std::string name, common::LoggerPtr log)
      : name_(std::move(name)), log_(log->WithModule("network-interface")) {}

  virtual common::Error ChangeAddress(const IpNetwork& address, bool add) = 0;
  // Adds the route when a metric is given, else deletes it.
  virtual common::Error ChangeRoute(const IpNetwork& destination, const IpAddress& next_hop,
                                    std::optional<std::uint32_t> metric) = 0;
  virtual common::Error ChangeBlockingRoute(const IpNetwork& destination, bool add) = 0;
  // Deletes every address, or every route, of one family on this interface.
  virtual common::Error FlushFamily(Family family, bool addresses) = 0;

  const std::string name_;
  common::LoggerPtr log_;
};

}  // namespace zelvane::platform
