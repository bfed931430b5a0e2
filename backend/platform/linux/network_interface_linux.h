#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/logger.h"
#include "linux/dns_linux.h"
#include "platform/network_interface.h"

namespace zelvane::platform {

// One host interface configured over rtnetlink; its DNS goes through the host's configurator.
class LinuxNetworkInterface final : public NetworkInterface {
 public:
  LinuxNetworkInterface(int index, std::string name, common::LoggerPtr log, std::shared_ptr<DnsConfigurator> dns);

  common::Error AddIPAddress(const IpNetwork& address) override;
  common::Error DeleteIPAddress(const IpNetwork& address) override;
  common::Error AddRoute(const IpNetwork& destination, const IpAddress& next_hop, std::uint32_t metric) override;
  common::Error DeleteRoute(const IpNetwork& destination, const IpAddress& next_hop) override;
  common::Error SetDNS(const std::vector<IpAddress>& servers) override;
  common::Error FlushIPAddresses() override;
  common::Error FlushRoutes() override;
  common::Error FlushDNS() override;
  std::string Name() const override { return name_; }
  std::uint64_t LUID() const override { return static_cast<std::uint64_t>(index_); }
  bool IsValid() const override { return index_ > 0; }

 private:
  common::Error ChangeAddress(const IpNetwork& address, bool add);
  // Adds the route when a metric is given, else deletes it.
  common::Error ChangeRoute(const IpNetwork& destination, const IpAddress& next_hop, std::optional<std::uint32_t> metric);
  // Deletes every address (or every route outside the local table) of one family on this interface.
  common::Error FlushFamily(int family, bool addresses);

  const int index_;
  const std::string name_;
  common::LoggerPtr log_;
  std::shared_ptr<DnsConfigurator> dns_;
};

}  // namespace zelvane::platform
