#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace zelvane::gateway {

// IPv4 addresses are host-order integers here.
std::string FormatAddress(std::uint32_t address);
std::optional<std::uint32_t> ParseAddress(const std::string& text);

// The tunnel addresses handed to clients from one CIDR block: the first host address is the
// gateway's own, the rest go to sessions, lowest free first.
class AddressPool {
 public:
  // "198.18.0.0/24"; prefixes from /8 to /30.
  static common::Result<AddressPool> Parse(const std::string& cidr);

  std::uint32_t Gateway() const { return network_ + 1; }
  std::uint32_t Netmask() const { return netmask_; }
  int PrefixLength() const { return prefix_; }
  bool Contains(std::uint32_t address) const { return (address & netmask_) == network_; }

  std::optional<std::uint32_t> Allocate();
  // Returns an address to the pool; releasing one not handed out does nothing.
  void Release(std::uint32_t address);
  std::size_t Available() const;

 private:
  AddressPool(std::uint32_t network, int prefix);

  std::uint32_t network_;
  std::uint32_t netmask_;
  int prefix_;
  std::vector<bool> used_;  // by host index; 0 (network), 1 (gateway) and the broadcast are never handed out
};

}  // namespace zelvane::gateway
