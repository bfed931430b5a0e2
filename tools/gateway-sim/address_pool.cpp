/*
 * Converts IPv4 addresses between text and host-order integers, and hands out the addresses of one
 * CIDR block. A bitmap indexed by offset from the network address records what is taken;
 * allocating and releasing both work on it, without a lock.
 */
#include "address_pool.h"

#include <charconv>

#include <fmt/format.h>

namespace zelvane::gateway {

std::string FormatAddress(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

std::optional<std::uint32_t> ParseAddress(const std::string& text) {
  std::uint32_t address = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int part = 0; part < 4; ++part) {
    unsigned value = 0;
    auto [next, error] = std::from_chars(at, end, value);
    // Each part needs one to three digits and a value up to 255, so "1..2.3" and "0001.2.3.4"
    // fail.
    if (error != std::errc() || next == at || value > 255 || next - at > 3) return std::nullopt;
    address = (address << 8) | value;
    at = next;
    if (part < 3) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
  }
  if (at != end) return std::nullopt;
  return address;
}

// Relies on Parse for a masked network and a prefix from 8 to 30. A /24 gets 256 entries; a /30
// gets 4, of which only index 2 can be handed out.
AddressPool::AddressPool(std::uint32_t network, int prefix)
    : network_(network),
      netmask_(prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix)),
      prefix_(prefix),
      used_(std::size_t{1} << (32 - prefix), false) {
  used_[0] = used_[1] = used_.back() = true;
}

common::Result<AddressPool> AddressPool::Parse(const std::string& cidr) {
  const auto slash = cidr.find('/');
  // Without a slash the whole text is read as the address and the prefix stays -1, which is
  // refused below.
  const auto network = ParseAddress(cidr.substr(0, slash));
  int prefix = -1;
  if (slash != std::string::npos) {
    const std::string digits = cidr.substr(slash + 1);
    auto [next, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (error != std::errc() || next != digits.data() + digits.size()) prefix = -1;
  }
  if (!network || prefix < 8 || prefix > 30) {
    return common::MakeError("pool must be an IPv4 network from /8 to /30, such as 198.18.0.0/24: " + cidr);
  }
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
  return AddressPool(*network & mask, prefix);
}

std::optional<std::uint32_t> AddressPool::Allocate() {
  for (std::size_t index = 2; index + 1 < used_.size(); ++index) {
    if (!used_[index]) {
      used_[index] = true;
      return network_ + static_cast<std::uint32_t>(index);
    }
  }
  return std::nullopt;
}

void AddressPool::Release(std::uint32_t address) {
  if (!Contains(address)) return;
  const std::size_t index = address - network_;
  // The reserved entries must stay marked, even if their address is passed in.
  if (index >= 2 && index + 1 < used_.size()) used_[index] = false;
}

std::size_t AddressPool::Available() const {
  std::size_t free = 0;
  for (bool used : used_) free += used ? 0 : 1;
  return free;
}

}  // namespace zelvane::gateway
