// OPENACK and OPENREJ data parts from the gateway. The first input byte picks the parser.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "protocol/handshake.h"

using namespace zelvane::protocol;

namespace {

bool IsDottedIPv4(const std::string& text) {
  int dots = 0, digits = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots, digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // An odd first byte selects OPENREJ, an even one OPENACK; a one-byte input tests an empty data
  // part.
  const bool reject = data[0] & 1;
  Packet packet{PacketHeader{reject ? PacketType::OpenReject : PacketType::OpenAck, EncryptionMethod::None, 1, 2},
                ByteBuffer(data + 1, data + size)};
  if (reject) {
    auto result = ParseOpenRejectPacket(packet);
    // Every rejection must parse and carry an error text, even when the gateway sent none.
    if (!result || result->success || result->error_message.empty() || !result->config.empty()) std::abort();
    return 0;
  }
  auto result = ParseOpenAckPacket(packet, nullptr);
  // Arbitrary bytes must still parse as success, so an unusable field can show only as a missing
  // key.
  if (!result || !result->success) std::abort();
  static const std::set<std::string> kKeys = {"mtu", "ip", "dns", "dns2", "gateway", "netmask",
                                              "encrypt", "duppkt", "ip6", "dns6", "gateway6"};
  for (const auto& [key, value] : result->config) {
    if (!kKeys.count(key) || value.empty()) std::abort();
    if ((key == "ip" || key == "dns" || key == "dns2" || key == "gateway" || key == "netmask") && !IsDottedIPv4(value)) {
      std::abort();
    }
  }
  // A second DNS server may not appear without a first.
  if (result->config.count("dns2") && !result->config.count("dns")) std::abort();
  return 0;
}
