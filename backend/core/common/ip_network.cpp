/*
 * Converts addresses and CIDR text to and from IpNetwork and masks a network down to its prefix.
 * ParseIpNetwork hands the part before the slash to ParseIpAddress, and both report malformed text
 * as nullopt.
 */
#include "common/ip_network.h"

#include <charconv>

namespace zelvane::common {

std::string IpNetwork::ToString() const { return address.to_string() + "/" + std::to_string(prefix_length); }

IpNetwork IpNetwork::Network() const {
  if (address.is_v4()) {
    const std::uint32_t bits = address.to_v4().to_uint();
    // Shifting a 32-bit value by 32 is undefined, so /0 gets its mask directly; /24 shifts by 8
    // and gives 0xFFFFFF00.
    const std::uint32_t mask = prefix_length == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix_length);
    return IpNetwork{boost::asio::ip::address_v4(bits & mask), prefix_length};
  }
  auto bytes = address.to_v6().to_bytes();
  // For /10 the first bit cleared is in byte 1, with 0x20.
  for (int bit = prefix_length; bit < 128; ++bit) bytes[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
  return IpNetwork{boost::asio::ip::address_v6(bytes), prefix_length};
}

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  boost::system::error_code error;
  IpAddress address = boost::asio::ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  return address;
}

std::optional<IpNetwork> ParseIpNetwork(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto address = ParseIpAddress(text.substr(0, slash));
  const std::string_view digits = text.substr(slash + 1);
  int prefix = -1;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
  if (!address || error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  if (prefix < 0 || prefix > (address->is_v4() ? 32 : 128)) return std::nullopt;
  return IpNetwork{*address, prefix};
}

}  // namespace zelvane::common
