#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/host_network_interface.h"

namespace zelvane::platform::windows {

// One host interface, addressed by its LUID, configured through the IP Helper API.
class WindowsNetworkInterface final : public HostNetworkInterface {
 public:
  WindowsNetworkInterface(std::uint64_t luid, std::string name, common::LoggerPtr log)
      : HostNetworkInterface(std::move(name), std::move(log)), luid_(luid) {}

  common::Error SetDNS(const std::vector<IpAddress>& servers) override;
  common::Error FlushDNS() override;
  std::uint64_t LUID() const override { return luid_; }
  bool IsValid() const override;

 private:
  common::Error ChangeAddress(const IpNetwork& address, bool add) override;
  common::Error ChangeRoute(const IpNetwork& destination, const IpAddress& next_hop,
                            std::optional<std::uint32_t> metric) override;
  // A route on this interface without next hop: the adapter takes the traffic and the session,
  // which carries none of that family, drops it.
  common::Error ChangeBlockingRoute(const IpNetwork& destination, bool add) override;
  common::Error FlushFamily(Family family, bool addresses) override;
  // Replaces the interface's DNS servers of one family; an empty list clears them.
  common::Error SetFamilyDns(Family family, const std::vector<IpAddress>& servers);

  const std::uint64_t luid_;
};

}  // namespace zelvane::platform::windows
