#pragma once

// The kernel's record of one TCP socket, found by its exact address pair: through the socket
// diagnostics (netlink), or from /proc/net/tcp[6] where those are not available.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"

namespace zelvane::platform::linux_tcp {

struct SocketRow {
  int state = 0;  // TCP_ESTABLISHED, TCP_TIME_WAIT, ...
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
  // Only a socket that is connected and still open in some process names its owner: a closed or
  // closing one (FIN_WAIT, TIME_WAIT) is listed with uid 0 and no inode, and is nobody's.
  bool Live() const;
};

struct Endpoint {
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> address{};
  std::uint16_t port = 0;  // host order
};

// A numeric address and port; an IPv4 address mapped into IPv6 (::ffff:a.b.c.d, how a
// dual-stack socket sees an IPv4 peer) comes back as IPv4, the table its socket is in.
std::optional<Endpoint> ParseEndpoint(const std::string& address, std::uint16_t port);

// The socket whose own address is `own` and whose peer is `peer`. None when there is no such
// socket; an error when the diagnostics cannot be asked.
common::Result<std::optional<SocketRow>> DiagnosticsRow(const Endpoint& own, const Endpoint& peer);
// The same from the text tables (a scan of every socket of the family).
std::optional<SocketRow> ProcTableRow(const Endpoint& own, const Endpoint& peer);

}  // namespace zelvane::platform::linux_tcp
