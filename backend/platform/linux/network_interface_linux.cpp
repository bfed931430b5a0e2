// Interface configuration over rtnetlink. The interface index stands in for the LUID.

#include <sys/socket.h>

#include <linux/rtnetlink.h>
#include <netlink/errno.h>

#include "linux/dns_linux.h"
#include "linux/netlink_routes.h"
#include "linux/network_interface_linux.h"

namespace zelvane::platform {
namespace {

using common::Error;
using common::Any;
using common::Field;
using common::Int;
using common::String;

}  // namespace

LinuxNetworkInterface::LinuxNetworkInterface(int index, std::string name, common::LoggerPtr log,
                                             std::shared_ptr<DnsConfigurator> dns)
    : HostNetworkInterface(std::move(name), std::move(log)), index_(index), dns_(std::move(dns)) {}

Error LinuxNetworkInterface::ChangeAddress(const IpNetwork& address, bool add) {
  auto socket = netlink::Connect();
  if (!socket) return socket.GetError();
  std::unique_ptr<rtnl_addr, void (*)(rtnl_addr*)> entry(rtnl_addr_alloc(), rtnl_addr_put);
  auto local = netlink::ToNlAddress(address.address, address.prefix_length);
  rtnl_addr_set_ifindex(entry.get(), index_);
  rtnl_addr_set_family(entry.get(), address.address.is_v4() ? AF_INET : AF_INET6);
  rtnl_addr_set_local(entry.get(), local.get());
  rtnl_addr_set_prefixlen(entry.get(), address.prefix_length);
  const int result = add ? rtnl_addr_add(socket->get(), entry.get(), NLM_F_EXCL) : rtnl_addr_delete(socket->get(), entry.get(), 0);
  return result < 0 ? common::MakeError(netlink::Describe(result)) : Error();
}



Error LinuxNetworkInterface::ChangeRoute(const IpNetwork& destination, const IpAddress& next_hop,
                                         std::optional<std::uint32_t> metric) {
  auto socket = netlink::Connect();
  if (!socket) return socket.GetError();
  netlink::Route route(rtnl_route_alloc());
  const int family = destination.address.is_v4() ? AF_INET : AF_INET6;
  auto target = netlink::ToNlAddress(destination.address, destination.prefix_length);
  rtnl_route_set_family(route.get(), family);
  rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
  rtnl_route_set_dst(route.get(), target.get());
  rtnl_nexthop* hop = rtnl_route_nh_alloc();
  rtnl_route_nh_set_ifindex(hop, index_);
  if (!next_hop.is_unspecified()) {
    auto gateway = netlink::ToNlAddress(next_hop, next_hop.is_v4() ? 32 : 128);
    rtnl_route_nh_set_gateway(hop, gateway.get());
  }
  rtnl_route_add_nexthop(route.get(), hop);
  int result = 0;
  if (metric) {
    rtnl_route_set_protocol(route.get(), RTPROT_STATIC);
    rtnl_route_set_priority(route.get(), *metric);
    rtnl_route_set_scope(route.get(), next_hop.is_unspecified() ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE);
    // Without NLM_F_EXCL: the kernel refuses only the very same route (same next hop and
    // interface); one with the same prefix and metric elsewhere does not hide ours.
    result = rtnl_route_add(socket->get(), route.get(), 0);
  } else {
    // Any protocol, scope and metric: the destination, interface and next hop name the route.
    rtnl_route_set_protocol(route.get(), RTPROT_UNSPEC);
    rtnl_route_set_scope(route.get(), RT_SCOPE_NOWHERE);
    result = rtnl_route_delete(socket->get(), route.get(), 0);
  }
  return result < 0 ? common::MakeError(netlink::Describe(result)) : Error();
}


Error LinuxNetworkInterface::ChangeBlockingRoute(const IpNetwork& destination, bool add) {
  auto socket = netlink::Connect();
  if (!socket) return socket.GetError();
  netlink::Route route(rtnl_route_alloc());
  auto target = netlink::ToNlAddress(destination.address, destination.prefix_length);
  rtnl_route_set_family(route.get(), destination.address.is_v4() ? AF_INET : AF_INET6);
  rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
  rtnl_route_set_dst(route.get(), target.get());
  rtnl_route_set_type(route.get(), RTN_UNREACHABLE);
  // Static, so that a delete names only a route of this kind and never a daemon's.
  rtnl_route_set_protocol(route.get(), RTPROT_STATIC);
  rtnl_route_set_scope(route.get(), RT_SCOPE_UNIVERSE);
  const int result = add ? rtnl_route_add(socket->get(), route.get(), NLM_F_EXCL) : rtnl_route_delete(socket->get(), route.get(), 0);
  // A kernel without the family (IPv6 disabled at boot) has nothing that could leave.
  if (result < 0 && -result == NLE_AF_NOSUPPORT) return Error();
  return result < 0 ? common::MakeError(netlink::Describe(result)) : Error();
}

Error LinuxNetworkInterface::FlushFamily(Family which, bool addresses) {
  const int family = which == Family::kIPv4 ? AF_INET : AF_INET6;
  auto socket = netlink::Connect();
  if (!socket) return socket.GetError();
  nl_cache* raw = nullptr;
  const int loaded = addresses ? rtnl_addr_alloc_cache(socket->get(), &raw)
                               : rtnl_route_alloc_cache(socket->get(), family, 0, &raw);
  if (loaded < 0) return common::MakeError(netlink::Describe(loaded));
  netlink::Cache cache(raw);
  for (nl_object* object = nl_cache_get_first(cache.get()); object != nullptr; object = nl_cache_get_next(object)) {
    int result = 0;
    if (addresses) {
      auto* address = reinterpret_cast<rtnl_addr*>(object);
      if (rtnl_addr_get_ifindex(address) != index_ || rtnl_addr_get_family(address) != family) continue;
      result = rtnl_addr_delete(socket->get(), address, 0);
    } else {
      auto* route = reinterpret_cast<rtnl_route*>(object);
      // The local table belongs to the addresses: it empties with them.
      if (rtnl_route_get_table(route) == RT_TABLE_LOCAL || rtnl_route_get_nnexthops(route) == 0 ||
          rtnl_route_nh_get_ifindex(rtnl_route_nexthop_n(route, 0)) != index_) {
        continue;
      }
      result = rtnl_route_delete(socket->get(), route, 0);
    }
    // Something removed meanwhile (a route that left with its address) is no failure.
    if (result < 0 && -result != NLE_OBJ_NOTFOUND && -result != NLE_NOADDR) {
      return common::MakeError(netlink::Describe(result));
    }
  }
  return Error();
}



Error LinuxNetworkInterface::FlushDNS() {
  log_->Debug("Flushing DNS servers", String("interface", name_));
  // One revert clears both families of the link.
  if (Error error = dns_->RevertLink(index_)) return common::WrapError("failed to flush IPv4 DNS", error);
  log_->Info("DNS servers flushed", String("interface", name_));
  return Error();
}

Error LinuxNetworkInterface::SetDNS(const std::vector<IpAddress>& servers) {
  std::vector<IpAddress> ipv4;
  for (const auto& server : servers) {
    if (server.is_v4()) ipv4.push_back(server);
  }
  log_->Debug("Setting DNS servers", String("interface", name_), Int("count", static_cast<int>(ipv4.size())));
  if (Error error = dns_->SetLinkDns(index_, name_, ipv4)) return common::WrapError("failed to set IPv4 DNS servers", error);
  log_->Info("DNS servers set", String("interface", name_), Int("count", static_cast<int>(ipv4.size())));
  return Error();
}

std::shared_ptr<NetworkInterface> NewNetworkInterface(std::uint64_t luid, std::string name, const common::LoggerPtr& log) {
  return std::make_shared<LinuxNetworkInterface>(static_cast<int>(luid), std::move(name), log, SharedDnsConfigurator(log));
}

common::Result<PhysicalInterfaceInfo> GetPhysicalInterfaceInfo(const common::LoggerPtr& log) {
  auto routes = netlink::MainTableRoutes(AF_INET);
  if (!routes) return common::WrapError("failed to get IP forward table", routes.GetError());
  return directory::ChoosePhysicalInterface(*routes, netlink::LookupInterface, log);
}

}  // namespace zelvane::platform
