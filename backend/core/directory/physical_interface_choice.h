#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/ip_network.h"
#include "common/logger.h"
#include "platform/network_interface.h"

namespace zelvane::directory {

// One IPv4 route as the host's table lists it.
struct RouteEntry {
  common::IpNetwork destination;
  common::IpAddress next_hop;
  std::uint32_t metric = 0;
  int interface_index = 0;
};

// What the host tells about one interface.
struct HostInterface {
  int index = 0;
  std::string name;
  std::uint64_t luid = 0;                  // the interface index on Linux
  std::vector<common::IpAddress> addresses;
  std::optional<std::uint32_t> ipv4_metric;  // nothing when it cannot be read (counts as 0)
};

// Looks an interface up by index. Nothing means the host's interfaces could not be listed or the
// index is unknown.
using InterfaceLookup = std::function<std::optional<HostInterface>(int index)>;

// The physical interface that carries the best default route: among the default routes (0.0.0.0/0)
// with a usable next hop, in table order, skipping this system's own adapters and interfaces
// without a non-link-local IPv4 address, the lowest route metric + interface metric wins; on a tie
// the earlier route stays. Fails with "no suitable default route found via API".
common::Result<platform::PhysicalInterfaceInfo> ChoosePhysicalInterface(std::span<const RouteEntry> routes,
                                                                        const InterfaceLookup& lookup,
                                                                        const common::LoggerPtr& log);

}  // namespace zelvane::directory
