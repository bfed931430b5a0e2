#pragma once

// Offloads of the Linux TUN driver. With a virtio-net header before each packet the kernel may
// hand the adapter one large TCP segment (up to 64 KiB, "TSO"), or a run of equal UDP datagrams
// behind one header ("USO", from senders that ask for it), instead of many MTU-sized packets, and
// packets whose checksum it left for the device to finish. The tunnel carries one IP packet per
// datagram, so each large segment is cut here into the packets the host would have sent.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.h"

namespace zelvane::platform::tun_offload {

// The virtio-net header (10 bytes, little-endian fields, as set up with TUNSETVNETLE).
inline constexpr std::size_t kHeaderSize = 10;
inline constexpr std::uint8_t kNeedsChecksum = 1;  // flags: finish the checksum at csum_start + csum_offset
inline constexpr std::uint8_t kGsoNone = 0;
inline constexpr std::uint8_t kGsoTcpV4 = 1;
inline constexpr std::uint8_t kGsoTcpV6 = 4;
inline constexpr std::uint8_t kGsoUdpL4 = 5;  // IPv4 or IPv6, as the packet says
inline constexpr std::uint8_t kGsoEcn = 0x80;

struct VirtioHeader {
  std::uint8_t flags = 0;
  std::uint8_t gso_type = kGsoNone;
  std::uint16_t header_length = 0;
  std::uint16_t gso_size = 0;
  std::uint16_t csum_start = 0;
  std::uint16_t csum_offset = 0;
};

VirtioHeader DecodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes);
void EncodeHeader(const VirtioHeader& header, std::span<std::uint8_t, kHeaderSize> out);

// Sets up a TUN opened with IFF_VNET_HDR for these headers, little-endian, and asks for large TCP
// and UDP segments (UDP where the kernel has it) and unfinished checksums. Without the offloads
// the kernel still takes large segments but hands over single packets; the error names the
// failed step.
common::Error EnableOffloads(int tun_fd);

// How many IP packets what the kernel handed over (the bytes after its header) makes: 1 without
// segmentation, else one per `gso_size` bytes of TCP or UDP payload. Fails when the header and the packet
// do not agree (such a packet is dropped).
common::Result<std::size_t> SegmentCount(const VirtioHeader& header, std::span<const std::uint8_t> packet);

// Writes IP packet `index` (below SegmentCount) of `packet` into `out`, headers adjusted and
// checksums complete, and returns its length; 0 when `out` is too small.
std::size_t CutSegment(const VirtioHeader& header, std::span<const std::uint8_t> packet, std::size_t index,
                       std::span<std::uint8_t> out);

}  // namespace zelvane::platform::tun_offload
