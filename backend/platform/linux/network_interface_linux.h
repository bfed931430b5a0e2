#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/host_network_interface.h"
#include "common/logger.h"
#include "linux/dns_linux.h"
#include "platform/network_interface.h"

namespace zelvane::platform {

// One host interface configured over rtnetlink; its DNS goes through the host's configurator.
class LinuxNetworkInterface final : public HostNetworkInterface {
 public:
  LinuxNetworkInterface(int index, std::string name, common::LoggerPtr log, std::shared_ptr<DnsConfigurator> dns);

  common::Error SetDNS(const std::vector<IpAddress>& servers) override;
  common::Error FlushDNS() override;
  std::uint64_t LUID() const override { return static_cast<std::uint64_t>(index_); }
  bool IsValid() const override { return index_ > 0; }

 private:
  common::Error ChangeAddress(const IpNetwork& address, bool add) override;
  common::Error ChangeRoute(const IpNetwork& destination, const IpAddress& next_hop,
                            std::optional<std::uint32_t> metric) override;
  // An unreachable route of the main table; it belongs to no interface.
  common::Error ChangeBlockingRoute(const IpNetwork& destination, bool add) override;
  // Routes of the local table are left: they belong to the addresses and empty with them.
  common::Error FlushFamily(Family family, bool addresses) override;

  const int index_;
  std::shared_ptr<DnsConfigurator> dns_;
};

}  // namespace zelvane::platform
