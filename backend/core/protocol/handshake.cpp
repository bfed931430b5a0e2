/*
 * Builds the client's handshake and keep-alive packets and turns the gateway's answers into an
 * AuthResult. Where a packet is signed, its header is filled in first, because the signature is
 * computed from it, and the body follows. An OPENACK is walked attribute by attribute into a text
 * map, with two length tables deciding what may be read. A refusal is explained by a keyword found
 * in its text or, failing that, by its code byte. The functions keep no state between calls.
 */
#include "protocol/handshake.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "protocol/ip_text.h"

namespace zelvane::protocol {
namespace {

// These values are the type byte of an attribute. Types that SmallestAttributeLength does not
// list, user name and password among them, are stepped over when an OPENACK is read.
enum AttributeType : std::uint8_t {
  kAttrUsername = 1,
  kAttrPassword = 2,
  kAttrMtu = 3,
  kAttrIp = 4,
  kAttrDns = 5,
  kAttrGateway = 6,
  kAttrNetmask = 7,
  kAttrEncrypt = 8,
  kAttrDuplicate = 9,
  kAttrIp6 = 11,
  kAttrDns6 = 12,
  kAttrGateway6 = 13,
};

// Order matters, since the first keyword found wins: "NAME TOOLONG" gives 2100, not 2102. Keywords
// must be upper case because the text is upper-cased before the search. The array size must equal
// the number of entries; a spare slot would hold an empty keyword, which matches any text.
constexpr std::array<std::pair<std::string_view, int>, 16> kReasonKeywords{{
    {"TOOLONG", 2100}, {"FREEIP", 2111}, {"PPPOE", 2112}, {"NAME", 2102}, {"PASS", 2105}, {"ABLED", 2103},
    {"PIRED", 2104},   {"POOL", 2106},   {"ENTRY", 2107}, {"BIND", 2109}, {"CLNT", 2108}, {"NULL", 2110},
    {"FULL", 2115},    {"EMPTY", 2115},  {"FAIL", 2116},  {"POLL", 2101},
}};

// Must differ from every code in the table, as ParseOpenRejectPacket takes it as the sign to fall
// back to the code byte.
constexpr int kNoKeyword = 2999;

// The smallest length at which an OPENACK attribute's value is taken; 0 for unknown types.
int SmallestAttributeLength(std::uint8_t type) {
  // The lengths include the two header bytes: 2 + 2 for the MTU, 2 + 4 for an IPv4 address, 2 + 16
  // for an IPv6 address.
  switch (type) {
    case kAttrMtu: return 4;
    case kAttrIp: case kAttrDns: case kAttrGateway: case kAttrNetmask: return 6;
    case kAttrEncrypt: case kAttrDuplicate: return 3;
    case kAttrIp6: case kAttrDns6: case kAttrGateway6: return 18;
    default: return 0;
  }
}

// Reads the value without checking bounds, so the caller must first compare the length with
// SmallestAttributeLength. A repeated attribute overwrites the earlier entry.
void StoreAttribute(std::uint8_t type, const std::uint8_t* value, int length, AuthResult& result,
                    std::FILE* diagnostics) {
  auto& config = result.config;
  switch (type) {
    case kAttrMtu: config["mtu"] = std::to_string(LoadBigEndian16(value)); break;
    case kAttrIp: config["ip"] = FormatIPv4(value); break;
    case kAttrGateway: config["gateway"] = FormatIPv4(value); break;
    case kAttrNetmask: config["netmask"] = FormatIPv4(value); break;
    case kAttrEncrypt: config["encrypt"] = std::to_string(value[0]); break;
    case kAttrDuplicate: config["duppkt"] = std::to_string(value[0]); break;
    case kAttrIp6: config["ip6"] = FormatIPv6(value); break;
    case kAttrDns6: config["dns6"] = FormatIPv6(value); break;
    case kAttrGateway6: config["gateway6"] = FormatIPv6(value); break;
    case kAttrDns:
      config["dns"] = FormatIPv4(value);
      if (diagnostics != nullptr) std::fprintf(diagnostics, "Parsed primary DNS server: %s\n", config["dns"].c_str());
      // The length counts the header too: 2 + 4 + 4 = 10 is the first length with room for a
      // second address.
      if (length >= 10) {
        config["dns2"] = FormatIPv4(value + 4);
        if (diagnostics != nullptr) {
          std::fprintf(diagnostics, "Parsed secondary DNS server: %s\n", config["dns2"].c_str());
        }
      }
      break;
    default: break;
  }
}

void AppendAttribute(ByteBuffer& out, std::uint8_t type, ByteView value) {
  out.push_back(type);
  // The length byte counts itself and the type, so a value may have at most 253 bytes; 254 + 2
  // would wrap to 0. The user name limit comes from this.
  out.push_back(static_cast<std::uint8_t>(value.size() + 2));
  out.insert(out.end(), value.begin(), value.end());
}

// Where the attributes or the refusal code start: after the signature when there is one.
std::size_t BodyStart(const Packet& packet) { return packet.data.size() >= kSignatureSize ? kSignatureSize : 0; }

common::Error WrongType(PacketType expected, PacketType got) {
  return common::MakeError(fmt::format("invalid packet type: expected {}, got {}", static_cast<int>(expected),
                                       static_cast<int>(got)));
}

std::string_view TrimSpace(std::string_view text) {
  // The cast is needed because isspace is undefined for negative char values, which bytes above
  // 127 can be.
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// The key varies with the user name only, so one password gives different blocks for different
// users.
Aes128Key PasswordKey(std::string_view username) {
  const auto* name = reinterpret_cast<const std::uint8_t*>(username.data());
  return Md5({kProtocolConstant, ByteView(name, username.size())});
}

common::Result<std::array<std::uint8_t, 16>> encryptPasswordAES(std::string_view password, const Aes128Key& key) {
  // Zeroed first, so a 6-byte password is followed by 10 zero bytes; bytes past the sixteenth are
  // not used.
  std::array<std::uint8_t, 16> block{};
  std::memcpy(block.data(), password.data(), std::min(password.size(), block.size()));
  auto cipher = Aes128Ecb::Create(key);
  if (!cipher) return cipher.GetError();
  (*cipher)->Encrypt(block, block);
  return block;
}

common::Result<Packet> CreateOpenPacket(std::string_view username, std::string_view password, int mtu,
                                        EncryptionMethod method) {
  // Checked before anything is built, since AppendAttribute does not check sizes itself.
  if (username.size() > kMaxUsernameLength) {
    return common::MakeError(
        fmt::format("username too long: {} bytes (maximum {} bytes)", username.size(), kMaxUsernameLength));
  }
  auto protected_password = encryptPasswordAES(password, PasswordKey(username));
  if (!protected_password) return common::WrapError("failed to encrypt password", protected_password.GetError());

  // The session id and token are 0 because the gateway assigns them in its OPENACK.
  Packet packet{PacketHeader{PacketType::Open, method, 0, 0}, {}};
  ByteBuffer& data = packet.data;
  // Room for the signature, MTU, user name, password and method attributes: a 5-byte name needs 4
  // + 7 + 18 + 3 = 32 bytes after the signature.
  data.reserve(kSignatureSize + 4 + username.size() + 2 + 18 + 3);
  const Md5Digest signature = ComputeSignature(packet.header);
  data.assign(signature.begin(), signature.end());
  std::uint8_t mtu_bytes[2];
  // Only the low 16 bits are sent, so the MTU has to lie within 0 to 65535.
  StoreBigEndian16(mtu_bytes, static_cast<std::uint16_t>(mtu));
  AppendAttribute(data, kAttrMtu, mtu_bytes);
  AppendAttribute(data, kAttrUsername, ByteView(reinterpret_cast<const std::uint8_t*>(username.data()), username.size()));
  AppendAttribute(data, kAttrPassword, *protected_password);
  // Without encryption the attribute is left out rather than sent as 0.
  if (method != EncryptionMethod::None) {
    const std::uint8_t method_byte = static_cast<std::uint8_t>(method);
    AppendAttribute(data, kAttrEncrypt, ByteView(&method_byte, 1));
  }
  return packet;
}

common::Result<AuthResult> ParseOpenAckPacket(const Packet& packet, std::FILE* diagnostics) {
  if (packet.header.type != PacketType::OpenAck) return WrongType(PacketType::OpenAck, packet.header.type);
  AuthResult result;
  result.success = true;
  result.session_id = packet.header.sid;
  result.token = packet.header.token;

  const ByteBuffer& data = packet.data;
  const std::size_t n = data.size();
  std::size_t p = BodyStart(packet);
  while (p < n) {
    // A single byte left over cannot hold a type and a length.
    if (p + 2 > n) break;
    const std::uint8_t type = data[p];
    std::size_t length = data[p + 1];
    // A length of 0 would never move the loop forward, and 1 would not even cover the header.
    if (length < 2) {
      ++p;  // not an attribute: step forward and try to resynchronise
      continue;
    }
    // The declared length runs past the packet, so the usual one for the type is tried: a DNS
    // attribute claiming 20 bytes with 10 left is read as 10. If that does not fit either, or the
    // type is unknown, parsing ends and the values gathered so far are kept.
    if (p + length > n) {
      const int expected = getExpectedAttributeLength(type);
      if (expected == 0 || p + static_cast<std::size_t>(expected) > n) break;
      length = static_cast<std::size_t>(expected);
    }
    const int smallest = SmallestAttributeLength(type);
    // Keeps StoreAttribute within the attribute: an IP attribute of length 3 has one value byte
    // where four would be read, so it is skipped.
    if (smallest != 0 && length >= static_cast<std::size_t>(smallest)) {
      StoreAttribute(type, data.data() + p + 2, static_cast<int>(length), result, diagnostics);
    }
    p += length;
  }
  return result;
}

common::Result<AuthResult> ParseOpenRejectPacket(const Packet& packet) {
  if (packet.header.type != PacketType::OpenReject) return WrongType(PacketType::OpenReject, packet.header.type);
  // The success flag keeps its default of false on every path below.
  AuthResult result;
  result.session_id = packet.header.sid;
  result.token = packet.header.token;

  const std::size_t p = BodyStart(packet);
  if (p >= packet.data.size()) {
    result.error_message = "Unknown rejection reason";
    return result;
  }
  const int code = packet.data[p];
  // The code byte exists at this point, so starting one past it is at most the end and yields an
  // empty reason.
  const std::string reason(packet.data.begin() + static_cast<std::ptrdiff_t>(p) + 1, packet.data.end());
  if (reason.empty()) {
    result.error_code = code;
    result.error_message = getRejectReasonString(code);
    return result;
  }
  // A keyword in the text takes precedence over the code byte: code 1 with "pool full" gives error
  // code 2106 and "Authentication failed, Invalid resource pool (pool full)".
  const int keyword_code = getOpenACKErrorCode(reason);
  if (keyword_code == kNoKeyword) {
    result.error_code = code;
    result.error_message = "Authentication failed, " + reason;
  } else {
    result.error_code = keyword_code;
    result.error_message = fmt::format("Authentication failed, {} ({})", formatOpenACKErrorMessage(keyword_code), reason);
  }
  return result;
}

Packet CreateEchoRequestPacket(std::uint16_t sid, std::uint32_t token, std::uint64_t current_delay_us,
                               std::uint64_t min_delay_us, std::uint64_t max_delay_us, EncryptionMethod method,
                               std::chrono::system_clock::time_point now) {
  Packet packet{PacketHeader{PacketType::EchoRequest, method, sid, token}, ByteBuffer(40)};
  std::uint8_t* data = packet.data.data();
  const Md5Digest signature = ComputeSignature(packet.header);
  std::memcpy(data, signature.data(), signature.size());
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // The time and the delays are little-endian, unlike the big-endian MTU in OPEN.
  StoreLittleEndian64(data + 16, static_cast<std::uint64_t>(micros));
  // Each delay is cut to 32 bits, which hold about 71 minutes in microseconds.
  StoreLittleEndian32(data + 24, static_cast<std::uint32_t>(current_delay_us));
  StoreLittleEndian32(data + 28, static_cast<std::uint32_t>(min_delay_us));
  StoreLittleEndian32(data + 32, static_cast<std::uint32_t>(max_delay_us));
  // Copies four characters without the terminating zero, ending exactly at byte 40.
  std::memcpy(data + 36, "SDRT", 4);
  return packet;
}

// The data goes back as received, including any signature in it; nothing is recomputed for the new
// header.
Packet CreateEchoResponsePacket(const Packet& request, std::uint16_t sid, std::uint32_t token) {
  return Packet{PacketHeader{PacketType::EchoResponse, request.header.encrypt, sid, token}, request.data};
}

Packet CreateClosePacket(EncryptionMethod method, std::uint16_t sid, std::uint32_t token) {
  return Packet{PacketHeader{PacketType::Close, method, sid, token}, {}};
}

// Covers the code byte of a refusal that has no text; the 2100 range has its own table in
// formatOpenACKErrorMessage.
std::string getRejectReasonString(int code) {
  switch (code) {
    case 1: return "Invalid username";
    case 2: return "Invalid password";
    case 3: return "Server is full";
    case 4: return "Server error";
    case 5: return "Unsupported feature";
    case 6: return "Account expired";
    case 7: return "Account disabled";
    case 8: return "Maximum sessions reached";
    case 9: return "Invalid token";
    default: return fmt::format("Unknown reason ({})", code);
  }
}

int getOpenACKErrorCode(std::string_view reason) {
  std::string upper(TrimSpace(reason));
  // The parameter is unsigned char because toupper, like isspace, is undefined for negative
  // values.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const auto& [keyword, code] : kReasonKeywords) {
    if (upper.find(keyword) != std::string::npos) return code;
  }
  return kNoKeyword;
}

// Takes the codes of the keyword table, several of which share one message.
std::string formatOpenACKErrorMessage(int code) {
  switch (code) {
    case 2100: return "Username too long";
    case 2101: case 2106: case 2110: return "Invalid resource pool";
    case 2102: return "Invalid username";
    case 2103: return "Account disabled";
    case 2104: return "Account expired";
    case 2105: return "Invalid password";
    case 2107: return "Entry not found";
    case 2108: return "PPPoE client not found";
    case 2109: return "IP binding failed";
    case 2111: return "No available IP in resource pool";
    case 2112: return "PPPoE installation data error";
    case 2115: return "Resource pool full or empty";
    case 2116: return "PPPoE installation failed";
    default: return fmt::format("Unknown error ({})", code);
  }
}

// Differs from SmallestAttributeLength only for DNS, where two addresses are assumed (10) although
// one is enough to store (6).
int getExpectedAttributeLength(std::uint8_t type) {
  switch (type) {
    case kAttrMtu: return 4;
    case kAttrIp: case kAttrGateway: case kAttrNetmask: return 6;
    case kAttrDns: return 10;
    case kAttrEncrypt: case kAttrDuplicate: return 3;
    case kAttrIp6: case kAttrDns6: case kAttrGateway6: return 18;
    default: return 0;
  }
}

}  // namespace zelvane::protocol
