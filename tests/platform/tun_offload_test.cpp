// Cutting the TUN driver's large TCP and UDP segments into IP packets, and finishing its checksums,
// checked against checksums computed here independently and against the original byte stream.

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "linux/tun_offload.h"

namespace zelvane::platform::tun_offload {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Word(const Bytes& bytes, std::size_t at) { return static_cast<std::uint32_t>(bytes[at] << 8 | bytes[at + 1]); }
std::uint32_t Long(const Bytes& bytes, std::size_t at) { return Word(bytes, at) << 16 | Word(bytes, at + 2); }

// RFC 1071, the plain way: the folded one's-complement sum over `bytes[from, to)` plus `extra`.
std::uint32_t FoldedSum(const Bytes& bytes, std::size_t from, std::size_t to, std::uint32_t extra = 0) {
  std::uint32_t sum = extra;
  for (std::size_t i = from; i < to; i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | (i + 1 < to ? bytes[i + 1] : 0));
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return sum;
}
std::uint32_t PseudoHeader(const Bytes& packet, bool v4, std::size_t transport, std::uint8_t protocol) {
  const std::size_t length = packet.size() - transport;
  return v4 ? FoldedSum(packet, 12, 20, protocol + static_cast<std::uint32_t>(length))
            : FoldedSum(packet, 8, 40, protocol + static_cast<std::uint32_t>(length));
}

struct Case {
  const char* name;
  bool v4;
  std::size_t payload;
  std::uint16_t mss;
  std::uint8_t flags;  // TCP flags of the large segment
};

// A large TCP segment as the kernel hands it over: headers of the first packet (with options),
// the whole payload, and in the checksum field only the pseudo-header's sum.
Bytes LargeSegment(const Case& c, VirtioHeader& header) {
  const std::size_t ip = c.v4 ? 20 : 40, tcp = 32;
  Bytes packet(ip + tcp + c.payload);
  if (c.v4) {
    packet[0] = 0x45;
    packet[4] = 0x12, packet[5] = 0x34;  // identification
    packet[8] = 64, packet[9] = 6;
    for (int i = 0; i < 8; ++i) packet[12 + i] = static_cast<std::uint8_t>(10 + i);
  } else {
    packet[0] = 0x60;
    packet[6] = 6, packet[7] = 64;
    for (int i = 0; i < 32; ++i) packet[8 + i] = static_cast<std::uint8_t>(0x20 + i);
  }
  std::uint8_t* t = packet.data() + ip;
  t[0] = 0x9c, t[1] = 0x40, t[2] = 0x14, t[3] = 0x51;
  t[4] = 0xff, t[5] = 0xff, t[6] = 0xfa, t[7] = 0x00;  // sequence near the wrap
  t[12] = (tcp / 4) << 4;
  t[13] = c.flags;
  t[14] = 0x01, t[15] = 0xf5;
  t[20] = 1, t[21] = 1, t[22] = 8, t[23] = 10;  // NOP NOP timestamps
  for (std::size_t i = 0; i < c.payload; ++i) packet[ip + tcp + i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const std::uint32_t pseudo = PseudoHeader(packet, c.v4, ip, 6);
  t[16] = static_cast<std::uint8_t>(pseudo >> 8), t[17] = static_cast<std::uint8_t>(pseudo);
  header = {kNeedsChecksum, c.v4 ? kGsoTcpV4 : kGsoTcpV6, static_cast<std::uint16_t>(ip + tcp), c.mss,
            static_cast<std::uint16_t>(ip), 16};
  return packet;
}

TEST(TunOffloadTest, LargeSegmentsBecomeValidPacketsCarryingTheSameBytes) {
  const Case cases[] = {
      {"v4, last one short", true, 5000, 1360, 0x18 | 0x01 | 0x80},  // PSH ACK FIN CWR
      {"v6, exact multiple", false, 4 * 1340, 1340, 0x18},
      {"v4, one byte past", true, 1361, 1360, 0x10},
      {"v6, odd sizes", false, 3001, 999, 0x18 | 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtioHeader header;
    const Bytes large = LargeSegment(c, header);
    const std::size_t ip = c.v4 ? 20 : 40, tcp_at = ip, payload_at = ip + 32;
    const auto count = SegmentCount(header, large);
    ASSERT_TRUE(count) << count.GetError().Text();
    ASSERT_EQ(*count, (c.payload + c.mss - 1) / c.mss);

    Bytes stream;
    for (std::size_t i = 0; i < *count; ++i) {
      SCOPED_TRACE(i);
      Bytes out(2048);
      const std::size_t size = CutSegment(header, large, i, out);
      const std::size_t expected_payload = std::min<std::size_t>(c.mss, c.payload - i * c.mss);
      ASSERT_EQ(size, payload_at + expected_payload);
      out.resize(size);
      if (c.v4) {
        EXPECT_EQ(Word(out, 2), size);
        EXPECT_EQ(Word(out, 4), 0x1234 + i);
        EXPECT_EQ(FoldedSum(out, 0, 20), 0xffffu) << "IPv4 header checksum";
      } else {
        EXPECT_EQ(Word(out, 4), size - 40);
      }
      EXPECT_EQ(Long(out, tcp_at + 4), static_cast<std::uint32_t>(0xfffffa00u + i * c.mss)) << "sequence";
      const bool first = i == 0, last = i + 1 == *count;
      EXPECT_EQ(out[tcp_at + 13] & 0x01, last ? c.flags & 0x01 : 0) << "FIN";
      EXPECT_EQ(out[tcp_at + 13] & 0x08, last ? c.flags & 0x08 : 0) << "PSH";
      EXPECT_EQ(out[tcp_at + 13] & 0x80, first ? c.flags & 0x80 : 0) << "CWR";
      EXPECT_EQ(out[tcp_at + 13] & 0x10, c.flags & 0x10) << "ACK";
      EXPECT_TRUE(std::equal(out.begin() + tcp_at + 20, out.begin() + payload_at, large.begin() + tcp_at + 20)) << "options";
      EXPECT_EQ(FoldedSum(out, tcp_at, size, PseudoHeader(out, c.v4, tcp_at, 6)), 0xffffu) << "TCP checksum";
      stream.insert(stream.end(), out.begin() + payload_at, out.end());
    }
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), large.begin() + payload_at, large.end()));
    Bytes small(100);
    EXPECT_EQ(CutSegment(header, large, 0, small), 0u) << "an output too small is refused";
  }
}

// A run of UDP datagrams as the kernel hands it over: one IP and UDP header for the whole (UDP
// length of the whole, the pseudo-header's sum in the checksum field), then all the data.
TEST(TunOffloadTest, LargeUdpSegmentsBecomeDatagramsCarryingTheSameBytes) {
  const Case cases[] = {{"v4, last one short", true, 3 * 1200 + 5, 1200, 0}, {"v6, exact multiple", false, 4 * 64, 64, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t ip = c.v4 ? 20 : 40, payload_at = ip + 8;
    Bytes large(payload_at + c.payload);
    if (c.v4) {
      large[0] = 0x45, large[4] = 0x12, large[5] = 0x34, large[6] = 0x40, large[8] = 64, large[9] = 17;
      for (int i = 0; i < 8; ++i) large[12 + i] = static_cast<std::uint8_t>(10 + i);
    } else {
      large[0] = 0x60, large[6] = 17, large[7] = 64;
      for (int i = 0; i < 32; ++i) large[8 + i] = static_cast<std::uint8_t>(0x20 + i);
    }
    large[ip] = 0xc3, large[ip + 1] = 0x50, large[ip + 2] = 0x01, large[ip + 3] = 0xbb;
    large[ip + 4] = static_cast<std::uint8_t>((8 + c.payload) >> 8), large[ip + 5] = static_cast<std::uint8_t>(8 + c.payload);
    for (std::size_t i = 0; i < c.payload; ++i) large[payload_at + i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const std::uint32_t pseudo = PseudoHeader(large, c.v4, ip, 17);
    large[ip + 6] = static_cast<std::uint8_t>(pseudo >> 8), large[ip + 7] = static_cast<std::uint8_t>(pseudo);
    const VirtioHeader header{kNeedsChecksum, kGsoUdpL4, static_cast<std::uint16_t>(payload_at), c.mss,
                              static_cast<std::uint16_t>(ip), 6};

    const auto count = SegmentCount(header, large);
    ASSERT_TRUE(count) << count.GetError().Text();
    ASSERT_EQ(*count, (c.payload + c.mss - 1) / c.mss);
    Bytes data;
    for (std::size_t i = 0; i < *count; ++i) {
      SCOPED_TRACE(i);
      Bytes out(2048);
      out.resize(CutSegment(header, large, i, out));
      ASSERT_EQ(out.size(), payload_at + std::min<std::size_t>(c.mss, c.payload - i * c.mss));
      if (c.v4) {
        EXPECT_EQ(Word(out, 2), out.size());
        EXPECT_EQ(Word(out, 4), 0x1234 + i) << "each datagram its own identification";
        EXPECT_EQ(FoldedSum(out, 0, 20), 0xffffu) << "IPv4 header checksum";
      } else {
        EXPECT_EQ(Word(out, 4), out.size() - 40);
      }
      EXPECT_EQ(Long(out, ip), 0xc35001bbu) << "ports";
      EXPECT_EQ(Word(out, ip + 4), out.size() - ip) << "UDP length";
      EXPECT_EQ(FoldedSum(out, ip, out.size(), PseudoHeader(out, c.v4, ip, 17)), 0xffffu) << "UDP checksum";
      data.insert(data.end(), out.begin() + payload_at, out.end());
    }
    EXPECT_TRUE(std::equal(data.begin(), data.end(), large.begin() + payload_at, large.end()));
  }
}

TEST(TunOffloadTest, AnUnfinishedChecksumIsFinishedAndAWholePacketPassesUnchanged) {
  // A UDP/IPv4 datagram whose checksum field holds only the pseudo-header's sum.
  Bytes packet(20 + 8 + 37);
  packet[0] = 0x45, packet[9] = 17;
  for (int i = 0; i < 8; ++i) packet[12 + i] = static_cast<std::uint8_t>(192 + i);
  packet[20] = 0x30, packet[21] = 0x39, packet[22] = 0x00, packet[23] = 0x35;
  packet[24] = 0, packet[25] = 45;
  for (std::size_t i = 28; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(i * 13);
  const std::uint32_t pseudo = PseudoHeader(packet, true, 20, 17);
  packet[26] = static_cast<std::uint8_t>(pseudo >> 8), packet[27] = static_cast<std::uint8_t>(pseudo);

  const VirtioHeader partial{kNeedsChecksum, kGsoNone, 0, 0, 20, 6};
  ASSERT_EQ(*SegmentCount(partial, packet), 1u);
  Bytes out(2048);
  ASSERT_EQ(CutSegment(partial, packet, 0, out), packet.size());
  out.resize(packet.size());
  EXPECT_EQ(FoldedSum(out, 20, out.size(), PseudoHeader(out, true, 20, 17)), 0xffffu);

  const VirtioHeader whole{};
  Bytes copy(2048);
  ASSERT_EQ(CutSegment(whole, packet, 0, copy), packet.size());
  EXPECT_TRUE(std::equal(packet.begin(), packet.end(), copy.begin()));
}

TEST(TunOffloadTest, HeadersThatDisagreeWithThePacketAreRefused) {
  VirtioHeader good;
  const Bytes large = LargeSegment({"", true, 3000, 1360, 0x10}, good);
  const auto refused = [&](VirtioHeader header, const Bytes& packet) { return !SegmentCount(header, packet); };
  VirtioHeader header = good;
  header.gso_size = 0;
  EXPECT_TRUE(refused(header, large)) << "no segment size";
  header = good;
  header.gso_type = 3;  // UDP fragmentation offload, never asked for
  EXPECT_TRUE(refused(header, large)) << "unsupported type";
  header = good;
  header.gso_type = kGsoTcpV6;
  EXPECT_TRUE(refused(header, large)) << "IP version mismatch";
  header = good;
  header.csum_start = 10;
  EXPECT_TRUE(refused(header, large)) << "TCP header inside the IP header";
  header = good;
  header.csum_start = static_cast<std::uint16_t>(large.size() - 10);
  EXPECT_TRUE(refused(header, large)) << "TCP header beyond the packet";
  EXPECT_TRUE(refused(good, Bytes(large.begin(), large.begin() + 52))) << "no payload";
  EXPECT_TRUE(refused(VirtioHeader{kNeedsChecksum, kGsoNone, 0, 0, 20, 50}, Bytes(60))) << "checksum beyond the packet";
  EXPECT_FALSE(refused(good, large));
  EXPECT_EQ(DecodeHeader(std::span<const std::uint8_t, kHeaderSize>(
                std::vector<std::uint8_t>{1, 4, 74, 0, 0x3c, 0x05, 40, 0, 16, 0}.data(), kHeaderSize))
                .gso_size,
            0x053c);
}

}  // namespace
}  // namespace zelvane::platform::tun_offload
