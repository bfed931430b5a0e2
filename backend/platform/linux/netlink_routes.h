#pragma once

// Small helpers over libnl-route-3 for the host's addresses, routes and links. Each call opens its
// own route socket: these operations are rare (session set-up and teardown, network checks), so
// nothing is shared between threads.

#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/ip_network.h"
#include "directory/physical_interface_choice.h"

namespace zelvane::platform::netlink {

struct SocketDeleter {
  void operator()(nl_sock* socket) const { nl_socket_free(socket); }
};
struct CacheDeleter {
  void operator()(nl_cache* cache) const { nl_cache_free(cache); }
};
struct AddressDeleter {
  void operator()(nl_addr* address) const { nl_addr_put(address); }
};
struct RouteDeleter {
  void operator()(rtnl_route* route) const { rtnl_route_put(route); }
};
struct LinkDeleter {
  void operator()(rtnl_link* link) const { rtnl_link_put(link); }
};
using Socket = std::unique_ptr<nl_sock, SocketDeleter>;
using Cache = std::unique_ptr<nl_cache, CacheDeleter>;
using Address = std::unique_ptr<nl_addr, AddressDeleter>;
using Route = std::unique_ptr<rtnl_route, RouteDeleter>;
using Link = std::unique_ptr<rtnl_link, LinkDeleter>;

// The text of a libnl error. "Exists" and "not found" read as the rest of the system expects
// ("... already exists", "... not found"), so callers can tolerate them by their text.
std::string Describe(int nl_error);
// `context`: the text of `nl_error`.
common::Error Failure(const std::string& context, int nl_error);

common::Result<Socket> Connect();
Address ToNlAddress(const common::IpAddress& address, int prefix_length);
std::optional<common::IpAddress> FromNlAddress(const nl_addr* address);

// Every route of one family in the main table, as the kernel lists them (first next hop only).
common::Result<std::vector<directory::RouteEntry>> MainTableRoutes(int family);
// An interface by index: its name and addresses; nothing when the index is unknown.
std::optional<directory::HostInterface> LookupInterface(int index);

// Sets the link's MTU (when above zero) and brings it up.
common::Error BringUp(int index, int mtu);

}  // namespace zelvane::platform::netlink
