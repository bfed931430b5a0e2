/*
 * Picks the host interface whose default route has the lowest combined metric, for traffic that
 * must stay outside the tunnel. One pass over the route table drops unsuitable routes, asks the
 * caller's lookup about the interface of each remaining one, and keeps the best candidate so far.
 * No state survives the call, and a route that fails a check is skipped without ending the search.
 */
#include "directory/physical_interface_choice.h"

#include <limits>

namespace zelvane::directory {

using common::Int;
using common::String;

namespace {

bool IsUsableNextHop(const common::IpAddress& next_hop) {
  return next_hop.is_v4() && !next_hop.is_unspecified() && !next_hop.is_loopback();
}

bool IsLinkLocal(const common::IpAddress& address) {
  return address.is_v4() && (address.to_v4().to_uint() >> 16) == 0xA9FE;  // 169.254.0.0/16
}

}  // namespace

common::Result<platform::PhysicalInterfaceInfo> ChoosePhysicalInterface(std::span<const RouteEntry> routes,
                                                                        const InterfaceLookup& lookup,
                                                                        const common::LoggerPtr& log) {
  std::uint64_t best_metric = std::numeric_limits<std::uint32_t>::max();
  std::optional<platform::PhysicalInterfaceInfo> best;
  for (const RouteEntry& route : routes) {
    if (route.destination.prefix_length != 0 || !route.destination.address.is_v4() ||
        !route.destination.address.is_unspecified() || !IsUsableNextHop(route.next_hop)) {
      continue;
    }
    const std::optional<HostInterface> interface = lookup(route.interface_index);
    if (!interface) {
      log->Warn("Failed to get interfaces", Int("interface_index", route.interface_index));
      continue;
    }
    if (platform::IsOwnAdapterName(interface->name)) {
      log->Info("Skipping our own VPN interface to avoid routing loop", String("interface", interface->name));
      continue;
    }
    std::optional<common::IpAddress> local;
    for (const auto& address : interface->addresses) {
      if (address.is_v4() && !IsLinkLocal(address)) {
        local = address;
        break;
      }
    }
    if (!local) {
      log->Debug("Interface not found or no valid IP", String("interface", interface->name));
      continue;
    }
    if (!interface->ipv4_metric) {
      log->Debug("Failed to get interface metric, using route metric only", String("interface", interface->name));
    }
    // Added in 64 bits, so two large 32-bit metrics cannot wrap round to a small sum. Route metric
    // 25 on an interface of metric 10 gives 35 and beats 0 + 50.
    const std::uint64_t metric = std::uint64_t{route.metric} + interface->ipv4_metric.value_or(0);
    if (metric < best_metric) {
      best_metric = metric;
      best = platform::PhysicalInterfaceInfo{interface->name, interface->index, interface->luid, route.next_hop, *local};
    }
  }
  if (!best) return common::MakeError("no suitable default route found via API");
  log->Info("Successfully retrieved default route via Windows API", String("interface", best->name),
            String("gateway", best->gateway.to_string()), String("local_ip", best->local_ip.to_string()));
  return *best;
}

}  // namespace zelvane::directory
