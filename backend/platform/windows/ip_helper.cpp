#include "windows/ip_helper.h"

#include <cstring>

namespace zelvane::platform::windows {

SOCKADDR_INET ToSockaddr(const common::IpAddress& address) {
  SOCKADDR_INET result{};
  if (address.is_v4()) {
    result.Ipv4.sin_family = AF_INET;
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(&result.Ipv4.sin_addr, bytes.data(), bytes.size());
  } else {
    result.Ipv6.sin6_family = AF_INET6;
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(&result.Ipv6.sin6_addr, bytes.data(), bytes.size());
    result.Ipv6.sin6_scope_id = address.to_v6().scope_id();
  }
  return result;
}

std::optional<common::IpAddress> FromSockaddr(const SOCKADDR* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    boost::asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &reinterpret_cast<const SOCKADDR_IN*>(address)->sin_addr, bytes.size());
    return common::IpAddress(boost::asio::ip::address_v4(bytes));
  }
  if (address->sa_family == AF_INET6) {
    const auto* ipv6 = reinterpret_cast<const SOCKADDR_IN6*>(address);
    boost::asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &ipv6->sin6_addr, bytes.size());
    return common::IpAddress(boost::asio::ip::address_v6(bytes, ipv6->sin6_scope_id));
  }
  return std::nullopt;
}

}  // namespace zelvane::platform::windows
