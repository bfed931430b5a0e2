#include "protocol/packet.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace zelvane::protocol {
namespace {

std::string Unknown(std::uint8_t code) { return fmt::format("UNKNOWN(0x{:02X})", code); }

}  // namespace

void PacketHeader::Encode(std::uint8_t* out) const {
  out[0] = static_cast<std::uint8_t>(type);
  out[1] = static_cast<std::uint8_t>(encrypt);
  StoreBigEndian16(out + 2, sid);
  StoreBigEndian32(out + 4, token);
}

std::array<std::uint8_t, kHeaderSize> PacketHeader::Encode() const {
  std::array<std::uint8_t, kHeaderSize> bytes;
  Encode(bytes.data());
  return bytes;
}

ByteBuffer Packet::Bytes() const {
  ByteBuffer wire(kHeaderSize + data.size());
  header.Encode(wire.data());
  if (!data.empty()) std::memcpy(wire.data() + kHeaderSize, data.data(), data.size());
  return wire;
}

Packet NewPacket(PacketType type, EncryptionMethod method, std::uint16_t sid, std::uint32_t token, ByteBuffer data) {
  return Packet{PacketHeader{type, method, sid, token}, std::move(data)};
}

common::Result<PacketHeader> ParsePacketHeader(ByteView datagram) {
  if (datagram.size() < kHeaderSize) {
    return common::MakeError(
        fmt::format("packet too short for header: {} bytes (minimum {} bytes)", datagram.size(), kHeaderSize));
  }
  return PacketHeader{static_cast<PacketType>(datagram[0]), static_cast<EncryptionMethod>(datagram[1]),
                      LoadBigEndian16(datagram.data() + 2), LoadBigEndian32(datagram.data() + 4)};
}

common::Result<Packet> ParsePacket(ByteView datagram) {
  auto header = ParsePacketHeader(datagram);
  if (!header) return header.GetError();
  return Packet{*header, ByteBuffer(datagram.begin() + kHeaderSize, datagram.end())};
}

bool NeedsSignatureVerification(PacketType type) {
  switch (type) {
    case PacketType::Data:
    case PacketType::DataEncrypted:
    case PacketType::DataEncryptedDuplicate:
    case PacketType::IpFragment:
    case PacketType::Data6:
    case PacketType::IpFragment6:
      return false;
    default:
      return true;
  }
}

Md5Digest ComputeSignature(const PacketHeader& header) {
  const auto bytes = header.Encode();
  return Md5({bytes, kProtocolConstant});
}

bool VerifySignature(const PacketHeader& header, ByteView candidate) {
  if (candidate.size() != kSignatureSize) return false;
  const Md5Digest expected = ComputeSignature(header);
  return std::equal(expected.begin(), expected.end(), candidate.begin());
}

bool HasValidSignature(const PacketHeader& header, ByteView data) {
  return data.size() >= kSignatureSize && VerifySignature(header, data.first(kSignatureSize));
}

std::string String(PacketType type) {
  switch (type) {
    case PacketType::OpenReject: return "OPENREJ";
    case PacketType::OpenAck: return "OPENACK";
    case PacketType::Open: return "OPEN";
    case PacketType::Data: return "DATA";
    case PacketType::EchoRequest: return "ECHOREQ";
    case PacketType::EchoResponse: return "ECHORES";
    case PacketType::Close: return "CLOSE";
    case PacketType::DataEncrypted: return "DATAENC";
    default: return Unknown(static_cast<std::uint8_t>(type));
  }
}

std::string String(EncryptionMethod method) {
  switch (method) {
    case EncryptionMethod::None: return "NONE";
    case EncryptionMethod::Xor: return "XOR";
    case EncryptionMethod::Aes: return "AES";
  }
  return Unknown(static_cast<std::uint8_t>(method));
}

std::string String(const Packet& packet) {
  return fmt::format("Packet{{Type={}, Encrypt={}, SID=0x{:04X}, Token=0x{:08X}, DataLen={}}}",
                     String(packet.header.type), String(packet.header.encrypt), packet.header.sid,
                     packet.header.token, packet.data.size());
}

std::string getPacketTypeName(PacketType type) {
  switch (type) {
    case PacketType::OpenReject: return "OPENREJECT";
    case PacketType::OpenAck: return "OPENACK";
    case PacketType::Open: return "OPEN";
    case PacketType::Data: return "DATA";
    case PacketType::EchoRequest: return "ECHOREQUEST";
    case PacketType::EchoResponse: return "ECHORESPONSE";
    case PacketType::Close: return "CLOSE";
    case PacketType::DataEncrypted: return "DATAENCRYPT";
    case PacketType::DataDuplicate: return "DATADUP";
    case PacketType::DataEncryptedDuplicate: return "DATAENCDUP";
    case PacketType::IpFragment: return "IPFRAG";
    case PacketType::Data6: return "DATA6";
    case PacketType::IpFragment6: return "IPFRAG6";
    case PacketType::SegmentRoute: return "SEGRT";
    case PacketType::PingRequest: return "PINGREQUEST";
    case PacketType::PingResponse: return "PINGRESPONSE";
  }
  return Unknown(static_cast<std::uint8_t>(type));
}

}  // namespace zelvane::protocol
