#pragma once

// The IP Helper API with the headers in the order it needs them.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <optional>

#include "common/ip_network.h"

namespace zelvane::platform::windows {

SOCKADDR_INET ToSockaddr(const common::IpAddress& address);
// Nothing for a family other than IPv4 and IPv6.
std::optional<common::IpAddress> FromSockaddr(const SOCKADDR* address);
inline std::optional<common::IpAddress> FromSockaddr(const SOCKADDR_INET& address) {
  return FromSockaddr(reinterpret_cast<const SOCKADDR*>(&address));
}

}  // namespace zelvane::platform::windows
