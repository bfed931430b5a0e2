/*
 * Turns the large segments and unfinished checksums a TUN device may hand over into complete IP
 * packets of ordinary size. EnableOffloads sets the descriptor up first; after that the leading
 * bytes of a read decode into a VirtioHeader, SegmentCount tells how many packets the rest makes,
 * and CutSegment builds one of them per call. Both check the header against the packet before
 * relying on it, through the same Layout when it is segmented. No state is kept between calls, so
 * packets can be cut in any order.
 */
#include "linux/tun_offload.h"

#include <linux/if_tun.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "linux/inet_checksum.h"

namespace zelvane::platform::tun_offload {
namespace {

// These bits sit in byte 13 of the TCP header, where CutSegment clears them on some of the packets
// it cuts.
constexpr std::uint8_t kTcpFin = 0x01;
constexpr std::uint8_t kTcpPsh = 0x08;
constexpr std::uint8_t kTcpCwr = 0x80;
constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kProtocolUdp = 17;

using inet::Checksum;
using inet::Get16;
using inet::Get32;
using inet::Put16;
using inet::Put32;
using inet::Sum;

// Offload flags newer than some systems' headers.
constexpr unsigned kTunUdpSegmentation4 = 0x20;  // TUN_F_USO4
constexpr unsigned kTunUdpSegmentation6 = 0x40;  // TUN_F_USO6

// The ECN bit only qualifies a type, so it is masked out: 0x81 is still a TCP/IPv4 segment, while
// 0x80 alone counts as unsegmented.
bool Segmented(const VirtioHeader& header) { return (header.gso_type & ~kGsoEcn) != kGsoNone; }

// Where the transport header starts and the payload begins, for a segmented packet.
struct SegmentLayout {
  bool v4 = false;
  bool udp = false;
  std::size_t transport = 0;
  // Also the length of all headers together, which CutSegment repeats in front of each piece.
  std::size_t payload = 0;
};

common::Result<SegmentLayout> Layout(const VirtioHeader& header, std::span<const std::uint8_t> packet) {
  const std::uint8_t type = header.gso_type & ~kGsoEcn;
  if (type != kGsoTcpV4 && type != kGsoTcpV6 && type != kGsoUdpL4) {
    return common::MakeError("unsupported segmentation type " + std::to_string(type));
  }
  // SegmentCount divides by this size.
  if (header.gso_size == 0) return common::MakeError("segmentation without a segment size");
  // The test for an empty packet must come first, since the others read its first byte.
  if (packet.empty() || (type == kGsoTcpV4 && packet[0] >> 4 != 4) || (type == kGsoTcpV6 && packet[0] >> 4 != 6) ||
      (packet[0] >> 4 != 4 && packet[0] >> 4 != 6)) {
    return common::MakeError("segmented packet of another IP version");
  }
  SegmentLayout layout{packet[0] >> 4 == 4, type == kGsoUdpL4, header.csum_start, 0};
  const std::size_t ip_header = layout.v4 ? static_cast<std::size_t>(packet[0] & 0x0f) * 4 : 40;
  const std::size_t minimum_header = layout.udp ? 8 : 20;
  if (ip_header < 20 || layout.transport < ip_header || layout.transport + minimum_header > packet.size()) {
    return common::MakeError("segmented packet without room for its headers");
  }
  // The upper half of TCP byte 12 gives the header length in 32-bit words: 0x80 means 8 words, 32
  // bytes. The size check above guarantees that this byte exists.
  const std::size_t transport_header = layout.udp ? 8 : static_cast<std::size_t>(packet[layout.transport + 12] >> 4) * 4;
  // The >= demands at least one payload byte, so a segmented packet never counts as zero packets.
  if (transport_header < minimum_header || layout.transport + transport_header >= packet.size()) {
    return common::MakeError("segmented packet without payload");
  }
  layout.payload = layout.transport + transport_header;
  return layout;
}

}  // namespace

common::Error EnableOffloads(int tun_fd) {
  constexpr unsigned kTcp = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN;
  const int header_size = kHeaderSize;
  const int little_endian = 1;
  // The chain stops at the first failure, which leaves errno for the message. If both offload
  // requests fail, the error is that of the TCP-only one.
  if (::ioctl(tun_fd, TUNSETVNETHDRSZ, &header_size) < 0 || ::ioctl(tun_fd, TUNSETVNETLE, &little_endian) < 0 ||
      (::ioctl(tun_fd, TUNSETOFFLOAD, kTcp | kTunUdpSegmentation4 | kTunUdpSegmentation6) < 0 &&
       ::ioctl(tun_fd, TUNSETOFFLOAD, kTcp) < 0)) {  // kernels before 6.2 know no UDP segmentation
    return common::MakeError(std::string("TUN offloads: ") + std::strerror(errno));
  }
  return common::Error();
}

VirtioHeader DecodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes) {
  // Joining single bytes gives the same value on any host byte order and needs no alignment: 0x14
  // 0x00 reads as 20.
  const auto le16 = [&](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); };
  return {bytes[0], bytes[1], le16(2), le16(4), le16(6), le16(8)};
}

void EncodeHeader(const VirtioHeader& header, std::span<std::uint8_t, kHeaderSize> out) {
  const auto le16 = [&](std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  out[0] = header.flags;
  out[1] = header.gso_type;
  le16(2, header.header_length);
  le16(4, header.gso_size);
  le16(6, header.csum_start);
  le16(8, header.csum_offset);
}

common::Result<std::size_t> SegmentCount(const VirtioHeader& header, std::span<const std::uint8_t> packet) {
  if (!Segmented(header)) {
    // The 2 is the width of the checksum field, which may end exactly at the packet's last byte:
    // start 20 and offset 16 need 38 bytes.
    if ((header.flags & kNeedsChecksum) && std::size_t{header.csum_start} + header.csum_offset + 2 > packet.size()) {
      return common::MakeError("checksum position beyond the packet");
    }
    return std::size_t{1};
  }
  auto layout = Layout(header, packet);
  if (!layout) return layout.GetError();
  const std::size_t payload = packet.size() - layout->payload;
  // Rounds up so that a shorter last piece counts: 3000 bytes at 1400 give 4399 / 1400 = 3.
  return (payload + header.gso_size - 1) / header.gso_size;
}

std::size_t CutSegment(const VirtioHeader& header, std::span<const std::uint8_t> packet, std::size_t index,
                       std::span<std::uint8_t> out) {
  if (!Segmented(header)) {
    // SegmentCount serves here as the bounds check for the checksum write below. The index is
    // ignored on this path.
    if (out.size() < packet.size() || !SegmentCount(header, packet)) return 0;
    std::memcpy(out.data(), packet.data(), packet.size());
    if (header.flags & kNeedsChecksum) {
      // The field holds the pseudo-header's sum; the rest is summed from csum_start to the end.
      std::uint8_t* field = out.data() + header.csum_start + header.csum_offset;
      Put16(field, Checksum(Sum(out.data() + header.csum_start, packet.size() - header.csum_start)));
    }
    return packet.size();
  }
  const auto layout = Layout(header, packet);
  if (!layout) return 0;
  const std::size_t mss = header.gso_size;
  // With the payload at 40, a size of 1400 and a packet of 3040 bytes, index 2 starts at 2840,
  // takes the remaining 200 bytes and makes a packet of 240. An index past the end returns 0.
  const std::size_t start = layout->payload + index * mss;
  if (start >= packet.size()) return 0;
  const std::size_t length = std::min(mss, packet.size() - start);
  const std::size_t total = layout->payload + length;
  if (out.size() < total) return 0;
  std::memcpy(out.data(), packet.data(), layout->payload);
  std::memcpy(out.data() + layout->payload, packet.data() + start, length);

  std::uint8_t* ip = out.data();
  std::uint8_t* transport = out.data() + layout->transport;
  const std::size_t transport_length = total - layout->transport;
  if (layout->v4) {
    const std::size_t ip_header = static_cast<std::size_t>(ip[0] & 0x0f) * 4;
    Put16(ip + 2, static_cast<std::uint32_t>(total));
    Put16(ip + 4, Get16(ip + 4) + static_cast<std::uint32_t>(index));  // each packet its own identification
    // The sum covers this field too, so it must be zero first, and the length and identification
    // must already be final.
    Put16(ip + 10, 0);
    Put16(ip + 10, Checksum(Sum(ip, ip_header)));
  } else {
    // IPv6 counts what follows its fixed 40-byte header, extension headers included, and has no
    // header checksum to redo.
    Put16(ip + 4, static_cast<std::uint32_t>(total - 40));
  }
  const std::uint8_t protocol = layout->udp ? kProtocolUdp : kProtocolTcp;
  // Computed anew because the pseudo-header includes the transport length, which is now that of
  // this packet.
  const std::uint64_t pseudo = inet::PseudoHeaderSum(ip, layout->v4, protocol, transport_length);
  const std::size_t checksum_at = layout->udp ? 6 : 16;
  if (layout->udp) {
    Put16(transport + 4, static_cast<std::uint32_t>(transport_length));
  } else {
    // Sequence numbers count payload bytes, so index 2 at 1400 moves on by 2800.
    Put32(transport + 4, Get32(transport + 4) + static_cast<std::uint32_t>(index * mss));
    const bool last = start + length == packet.size();
    // FIN and PSH belong to the end of the data; an earlier FIN would announce the stream's end
    // too soon. CWR is a single signal and stays on the first packet only.
    if (!last) transport[13] &= static_cast<std::uint8_t>(~(kTcpFin | kTcpPsh));
    if (index != 0) transport[13] &= static_cast<std::uint8_t>(~kTcpCwr);
  }
  // Comes after the other header edits because the sum covers the whole transport header and
  // payload.
  Put16(transport + checksum_at, 0);
  Put16(transport + checksum_at, Checksum(Sum(transport, transport_length, pseudo)));
  return total;
}

}  // namespace zelvane::platform::tun_offload
