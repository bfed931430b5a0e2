#pragma once

// Tunnel packets. Every UDP datagram between the backend and the gateway holds exactly one:
//
//    0        1        2        3        4        5        6        7        8
//   +--------+--------+--------+--------+--------+--------+--------+--------+------------------
//   |  Type  |Encrypt |   SID (big-endian)|       Token (big-endian)          | Data (the rest of
//   +--------+--------+--------+--------+--------+--------+--------+--------+  the datagram) ...
//
// There is no length field. Control packets (every type that is not data-bearing) begin their data
// with a 16-byte signature: MD5 over the 8 header bytes as on the wire, then the 2-byte protocol
// constant shared with the gateway. The signature covers the header only.

#include <array>
#include <cstdint>
#include <string>

#include "build_settings.h"
#include "common/error.h"
#include "protocol/bytes.h"
#include "protocol/crypto.h"

namespace zelvane::protocol {

enum class PacketType : std::uint8_t {
  OpenReject = 17,
  OpenAck = 18,
  Open = 19,
  Data = 20,
  EchoRequest = 21,
  EchoResponse = 22,
  Close = 23,
  DataEncrypted = 24,
  DataDuplicate = 25,
  DataEncryptedDuplicate = 32,
  IpFragment = 34,
  Data6 = 35,
  IpFragment6 = 36,
  SegmentRoute = 40,
  PingRequest = 41,
  PingResponse = 42,
};

enum class EncryptionMethod : std::uint8_t { None = 0, Xor = 1, Aes = 2 };

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kSignatureSize = 16;

// The 2-byte constant of the signature and of the password key, from the build settings.
inline constexpr std::array<std::uint8_t, 2> kProtocolConstant = {
    static_cast<std::uint8_t>(build::kProtocolConstant >> 8), static_cast<std::uint8_t>(build::kProtocolConstant)};

struct PacketHeader {
  PacketType type{};
  EncryptionMethod encrypt = EncryptionMethod::None;
  std::uint16_t sid = 0;    // assigned by the gateway's OPENACK; 0 before
  std::uint32_t token = 0;  // assigned with the SID; 0 before

  // Writes the 8 wire bytes to `out`.
  void Encode(std::uint8_t* out) const;
  std::array<std::uint8_t, kHeaderSize> Encode() const;
};

struct Packet {
  PacketHeader header;
  ByteBuffer data;

  // The wire form: header then data, in a new buffer.
  ByteBuffer Bytes() const;
};

Packet NewPacket(PacketType type, EncryptionMethod method, std::uint16_t sid, std::uint32_t token, ByteBuffer data);

// Fails with "packet too short for header: N bytes (minimum 8 bytes)".
common::Result<PacketHeader> ParsePacketHeader(ByteView datagram);
// The header and a copy of the data (bytes 8 to the end).
common::Result<Packet> ParsePacket(ByteView datagram);

// False for the data-bearing types (20, 24, 32, 34, 35, 36), whose data is never signed.
bool NeedsSignatureVerification(PacketType type);
// The signature of a packet with this header.
Md5Digest ComputeSignature(const PacketHeader& header);
// True when `candidate` is exactly 16 bytes and equals the header's signature.
bool VerifySignature(const PacketHeader& header, ByteView candidate);
inline bool VerifySignature(const Packet& packet, ByteView candidate) { return VerifySignature(packet.header, candidate); }
// The receive-side check of a control packet: its data starts with a valid signature.
bool HasValidSignature(const PacketHeader& header, ByteView data);

// "OPEN", "ECHOREQ", ...; "UNKNOWN(0x63)" for codes without a short name.
std::string String(PacketType type);
// "NONE", "XOR", "AES"; "UNKNOWN(0x07)" otherwise.
std::string String(EncryptionMethod method);
// "Packet{Type=OPEN, Encrypt=XOR, SID=0x0001, Token=0x00000002, DataLen=48}".
std::string String(const Packet& packet);
// The name written in log fields: "OPENREJECT", "ECHOREQUEST", "IPFRAG", ...
std::string getPacketTypeName(PacketType type);

}  // namespace zelvane::protocol
