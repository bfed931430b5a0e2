#pragma once

// Session handshake and keep-alive packets: the data parts of OPEN, OPENACK, OPENREJ, ECHOREQ,
// ECHORES and CLOSE. Header and signature are those of packet.h.
//
// OPEN and OPENACK carry attributes after the signature, one after another without padding:
//   +------+--------+------------------+
//   | type | length | value            |   length counts the whole attribute, so it is at least 2
//   +------+--------+------------------+
// OPENREJ carries a code byte after the signature, then an optional reason text.
// ECHOREQ carries 40 bytes: signature, send time (µs since 1970, int64 little-endian), current,
// smallest and largest round trip (µs, uint32 little-endian each), then "SDRT".

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "common/error.h"
#include "protocol/packet.h"

namespace zelvane::protocol {

// The outcome of a handshake answer.
struct AuthResult {
  bool success = false;
  int error_code = 0;         // refusal code; 0 for OPENACK
  std::string error_message;  // refusal message; empty for OPENACK
  std::uint16_t session_id = 0;
  std::uint32_t token = 0;
  std::map<std::string, std::string> config;  // OPENACK attributes by key ("ip", "mtu", "dns", ...)
};

inline constexpr std::size_t kMaxUsernameLength = 253;

// The session request. Fails for a user name over 253 bytes, or when the password cannot be
// protected ("failed to encrypt password: <cause>").
common::Result<Packet> CreateOpenPacket(std::string_view username, std::string_view password, int mtu,
                                        EncryptionMethod method);

// The password's first 16 bytes (zero-filled when shorter) as one AES-128 block under `key`.
common::Result<std::array<std::uint8_t, 16>> encryptPasswordAES(std::string_view password, const Aes128Key& key);
// MD5 of the protocol constant followed by the user name.
Aes128Key PasswordKey(std::string_view username);

// Reads an OPENACK. Malformed attribute lists never fail: parsing stops at the first attribute that
// cannot be read. DNS attributes also write "Parsed primary/secondary DNS server: ..." lines to
// `diagnostics` (standard error unless the caller says otherwise; nullptr for none).
common::Result<AuthResult> ParseOpenAckPacket(const Packet& packet, std::FILE* diagnostics = stderr);
common::Result<AuthResult> ParseOpenRejectPacket(const Packet& packet);

// A keep-alive request; its data part is never encrypted.
Packet CreateEchoRequestPacket(std::uint16_t sid, std::uint32_t token, std::uint64_t current_delay_us,
                               std::uint64_t min_delay_us, std::uint64_t max_delay_us, EncryptionMethod method,
                               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The answer to the gateway's ECHOREQ: the request's method byte and data unchanged, our session ids.
Packet CreateEchoResponsePacket(const Packet& request, std::uint16_t sid, std::uint32_t token);
// End of session: no data, no signature.
Packet CreateClosePacket(EncryptionMethod method, std::uint16_t sid, std::uint32_t token);

// Refusal tables.
std::string getRejectReasonString(int code);
int getOpenACKErrorCode(std::string_view reason);  // 2999 when no keyword occurs
std::string formatOpenACKErrorMessage(int code);
// The length assumed for an attribute whose declared length runs past the packet; 0 for none.
int getExpectedAttributeLength(std::uint8_t type);

}  // namespace zelvane::protocol
