#include "linux/netlink_routes.h"

#include <sys/socket.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netlink/errno.h>

#include <array>
#include <cstring>

namespace zelvane::platform::netlink {

std::string Describe(int nl_error) {
  const int code = nl_error < 0 ? -nl_error : nl_error;
  if (code == NLE_EXIST) return "object already exists";
  if (code == NLE_OBJ_NOTFOUND) return "object not found";
  return nl_geterror(code);
}

common::Error Failure(const std::string& context, int nl_error) {
  return common::MakeError(context + ": " + Describe(nl_error));
}

common::Result<Socket> Connect() {
  Socket socket(nl_socket_alloc());
  if (!socket) return common::MakeError("failed to allocate a netlink socket");
  if (const int error = nl_connect(socket.get(), NETLINK_ROUTE); error < 0) {
    return Failure("failed to open a route netlink socket", error);
  }
  return socket;
}

Address ToNlAddress(const common::IpAddress& address, int prefix_length) {
  Address made;
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    made.reset(nl_addr_build(AF_INET, bytes.data(), bytes.size()));
  } else {
    const auto bytes = address.to_v6().to_bytes();
    made.reset(nl_addr_build(AF_INET6, bytes.data(), bytes.size()));
  }
  if (made) nl_addr_set_prefixlen(made.get(), prefix_length);
  return made;
}

std::optional<common::IpAddress> FromNlAddress(const nl_addr* address) {
  if (address == nullptr) return std::nullopt;
  const auto* data = static_cast<const std::uint8_t*>(nl_addr_get_binary_addr(address));
  const unsigned length = nl_addr_get_len(address);
  if (nl_addr_get_family(address) == AF_INET && length == 4) {
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), data, 4);
    return common::IpAddress(boost::asio::ip::address_v4(bytes));
  }
  if (nl_addr_get_family(address) == AF_INET6 && length == 16) {
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), data, 16);
    return common::IpAddress(boost::asio::ip::address_v6(bytes));
  }
  return std::nullopt;
}

common::Result<std::vector<directory::RouteEntry>> MainTableRoutes(int family) {
  auto socket = Connect();
  if (!socket) return socket.GetError();
  nl_cache* raw = nullptr;
  if (const int error = rtnl_route_alloc_cache(socket->get(), family, 0, &raw); error < 0) {
    return Failure("failed to read the route table", error);
  }
  Cache cache(raw);
  std::vector<directory::RouteEntry> routes;
  for (nl_object* object = nl_cache_get_first(cache.get()); object != nullptr; object = nl_cache_get_next(object)) {
    auto* route = reinterpret_cast<rtnl_route*>(object);
    if (rtnl_route_get_table(route) != RT_TABLE_MAIN || rtnl_route_get_type(route) != RTN_UNICAST) continue;
    directory::RouteEntry entry;
    const nl_addr* destination = rtnl_route_get_dst(route);
    const int prefix = destination == nullptr ? 0 : static_cast<int>(nl_addr_get_prefixlen(destination));
    const auto destination_address = FromNlAddress(destination);
    // The kernel lists a default route with an empty destination.
    entry.destination = common::IpNetwork{
        destination_address.value_or(family == AF_INET6 ? common::IpAddress(boost::asio::ip::address_v6())
                                                        : common::IpAddress(boost::asio::ip::address_v4())),
        prefix};
    entry.metric = rtnl_route_get_priority(route);
    if (rtnl_route_get_nnexthops(route) > 0) {
      rtnl_nexthop* hop = rtnl_route_nexthop_n(route, 0);
      entry.interface_index = rtnl_route_nh_get_ifindex(hop);
      if (const auto gateway = FromNlAddress(rtnl_route_nh_get_gateway(hop))) entry.next_hop = *gateway;
    }
    routes.push_back(std::move(entry));
  }
  return routes;
}

std::optional<directory::HostInterface> LookupInterface(int index) {
  auto socket = Connect();
  if (!socket) return std::nullopt;
  rtnl_link* raw_link = nullptr;
  if (rtnl_link_get_kernel(socket->get(), index, nullptr, &raw_link) < 0) return std::nullopt;
  Link link(raw_link);
  directory::HostInterface found;
  found.index = index;
  found.luid = static_cast<std::uint64_t>(index);
  found.name = rtnl_link_get_name(link.get()) == nullptr ? "" : rtnl_link_get_name(link.get());
  // Linux has no interface metric: the route's own metric is the whole of it.
  found.ipv4_metric = 0;

  nl_cache* raw = nullptr;
  if (rtnl_addr_alloc_cache(socket->get(), &raw) < 0) return found;
  Cache addresses(raw);
  for (nl_object* object = nl_cache_get_first(addresses.get()); object != nullptr; object = nl_cache_get_next(object)) {
    auto* address = reinterpret_cast<rtnl_addr*>(object);
    if (rtnl_addr_get_ifindex(address) != index) continue;
    if (const auto local = FromNlAddress(rtnl_addr_get_local(address))) found.addresses.push_back(*local);
  }
  return found;
}

common::Error BringUp(int index, int mtu) {
  auto socket = Connect();
  if (!socket) return socket.GetError();
  rtnl_link* raw_link = nullptr;
  if (const int error = rtnl_link_get_kernel(socket->get(), index, nullptr, &raw_link); error < 0) {
    return Failure("failed to find the adapter's link", error);
  }
  Link link(raw_link);
  Link change(rtnl_link_alloc());
  if (mtu > 0) rtnl_link_set_mtu(change.get(), static_cast<unsigned>(mtu));
  rtnl_link_set_flags(change.get(), IFF_UP);
  if (const int error = rtnl_link_change(socket->get(), link.get(), change.get(), 0); error < 0) {
    return Failure("failed to configure the adapter's link", error);
  }
  return common::Error();
}

}  // namespace zelvane::platform::netlink
