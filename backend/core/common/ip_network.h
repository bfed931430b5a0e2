#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace zelvane::common {

using IpAddress = boost::asio::ip::address;

// An address with a prefix length: an interface address (10.8.0.2/24) or a route destination
// (0.0.0.0/0). The address is kept as given; Network() masks it.
struct IpNetwork {
  IpAddress address;
  int prefix_length = 0;

  bool operator==(const IpNetwork&) const = default;
  // "10.8.0.2/24"
  std::string ToString() const;
  // The network with the host bits cleared.
  IpNetwork Network() const;
};

// "10.0.0.0/8" or "fe80::/10"; a plain address is not a network.
std::optional<IpNetwork> ParseIpNetwork(std::string_view text);
std::optional<IpAddress> ParseIpAddress(std::string_view text);

}  // namespace zelvane::common
