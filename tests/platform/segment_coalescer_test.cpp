// Joining TCP segments for the TUN driver: what is joined must come apart again, through the
// driver's own description, into exactly the packets that went in; what must not be joined (other
// flows, gaps, other headers, flags, bad checksums, UDP) goes out unchanged, and nothing overtakes
// another packet of the same two hosts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "linux/segment_coalescer.h"

namespace zelvane::platform::tun_offload {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Word(const Bytes& bytes, std::size_t at) { return static_cast<std::uint32_t>(bytes[at] << 8 | bytes[at + 1]); }
void PutWord(Bytes& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// RFC 1071, the plain way.
std::uint32_t FoldedSum(const Bytes& bytes, std::size_t from, std::size_t to, std::uint32_t extra = 0) {
  std::uint32_t sum = extra;
  for (std::size_t i = from; i < to; i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | (i + 1 < to ? bytes[i + 1] : 0));
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return sum;
}
constexpr std::uint8_t kTcp = 6, kUdp = 17;

std::uint8_t Protocol(const Bytes& packet) { return packet[0] >> 4 == 4 ? packet[9] : packet[6]; }
std::uint32_t PseudoHeader(const Bytes& packet, bool v4, std::size_t length) {
  const auto extra = Protocol(packet) + static_cast<std::uint32_t>(length);
  return v4 ? FoldedSum(packet, 12, 20, extra) : FoldedSum(packet, 8, 40, extra);
}

// Sets the IPv4 header's and the TCP or UDP checksum right.
void Refresh(Bytes& packet) {
  const bool v4 = packet[0] >> 4 == 4;
  const std::size_t ip = v4 ? 20 : 40;
  if (v4) {
    PutWord(packet, 10, 0);
    PutWord(packet, 10, ~FoldedSum(packet, 0, 20) & 0xffff);
  }
  const std::size_t field = ip + (Protocol(packet) == kUdp ? 6 : 16);
  PutWord(packet, field, 0);
  const std::uint32_t checksum = ~FoldedSum(packet, ip, packet.size(), PseudoHeader(packet, v4, packet.size() - ip)) & 0xffff;
  PutWord(packet, field, checksum == 0 ? 0xffff : checksum);
}

// The IP header of a packet with `transport` bytes after it.
Bytes IpHeader(bool v4, std::uint8_t protocol, std::size_t transport, std::uint16_t identification) {
  Bytes packet((v4 ? 20 : 40) + transport);
  if (v4) {
    packet[0] = 0x45;
    PutWord(packet, 2, static_cast<std::uint32_t>(packet.size()));
    PutWord(packet, 4, identification);
    packet[6] = 0x40, packet[8] = 64, packet[9] = protocol;
    for (int i = 0; i < 8; ++i) packet[12 + i] = static_cast<std::uint8_t>(10 + i);
  } else {
    packet[0] = 0x60;
    PutWord(packet, 4, static_cast<std::uint32_t>(transport));
    packet[6] = protocol, packet[7] = 64;
    for (int i = 0; i < 32; ++i) packet[8 + i] = static_cast<std::uint8_t>(0x20 + i);
  }
  return packet;
}

constexpr std::uint8_t kAck = 0x10, kPsh = 0x08;

// One TCP segment with timestamps, as a sender puts it on the wire. `port` tells flows apart.
Bytes Segment(bool v4, std::uint32_t sequence, std::size_t payload, std::uint8_t flags = kAck, std::uint16_t port = 443) {
  const std::size_t ip = v4 ? 20 : 40, tcp = 32;
  Bytes packet = IpHeader(v4, kTcp, tcp + payload, sequence & 0xffff);  // an identification for every packet
  PutWord(packet, ip, 51000);
  PutWord(packet, ip + 2, port);
  PutWord(packet, ip + 4, sequence >> 16);
  PutWord(packet, ip + 6, sequence & 0xffff);
  PutWord(packet, ip + 8, 0x1234), PutWord(packet, ip + 10, 0x5678);  // acknowledgement
  packet[ip + 12] = (tcp / 4) << 4;
  packet[ip + 13] = flags;
  PutWord(packet, ip + 14, 501);
  packet[ip + 20] = 1, packet[ip + 21] = 1, packet[ip + 22] = 8, packet[ip + 23] = 10;  // NOP NOP timestamps
  packet[ip + 27] = 7;
  for (std::size_t i = 0; i < payload; ++i) packet[ip + tcp + i] = static_cast<std::uint8_t>((sequence + i) * 7);
  Refresh(packet);
  return packet;
}

// One UDP datagram.
Bytes Datagram(bool v4, std::size_t payload) {
  const std::size_t ip = v4 ? 20 : 40;
  Bytes packet = IpHeader(v4, kUdp, 8 + payload, 0);
  PutWord(packet, ip, 51000);
  PutWord(packet, ip + 2, 443);
  PutWord(packet, ip + 4, static_cast<std::uint32_t>(8 + payload));
  for (std::size_t i = 0; i < payload; ++i) packet[ip + 8 + i] = static_cast<std::uint8_t>(i * 7);
  Refresh(packet);
  return packet;
}

// What one write handed to the device, header and packet.
struct Written {
  VirtioHeader header;
  Bytes packet;
};

struct Recorder {
  std::vector<Written> writes;
  SegmentCoalescer coalescer{[this](std::span<const iovec> parts) {
    Bytes bytes;
    for (const iovec& part : parts) {
      const auto* data = static_cast<const std::uint8_t*>(part.iov_base);
      bytes.insert(bytes.end(), data, data + part.iov_len);
    }
    writes.push_back({DecodeHeader(std::span<const std::uint8_t, kHeaderSize>(bytes.data(), kHeaderSize)),
                      Bytes(bytes.begin() + kHeaderSize, bytes.end())});
  }};
  void AddAll(const std::vector<Bytes>& packets) {
    for (const Bytes& packet : packets) coalescer.Add(packet);
    coalescer.Flush();
  }
};

// The packets the driver makes of one write.
std::vector<Bytes> CutAgain(const Written& written) {
  const auto count = SegmentCount(written.header, written.packet);
  EXPECT_TRUE(count) << count.GetError().Text();
  std::vector<Bytes> packets;
  for (std::size_t i = 0; count && i < *count; ++i) {
    Bytes out(70000);
    out.resize(CutSegment(written.header, written.packet, i, out));
    packets.push_back(out);
  }
  return packets;
}

TEST(SegmentCoalescerTest, JoinedSegmentsComeApartIntoTheSamePackets) {
  struct Case {
    const char* name;
    bool v4;
    std::vector<std::size_t> payloads;
    std::uint8_t last_flags;
    std::size_t block = 1;  // the packets arrive padded to a multiple of it, as a block cipher leaves them
  };
  const Case cases[] = {
      {"v4, last one short, with PSH", true, {1360, 1360, 1360, 200}, kAck | kPsh},
      {"v6, equal segments", false, {1340, 1340, 1340}, kAck},
      {"v4, a single byte after", true, {1000, 1}, kAck},
      {"v4, padded to 16 bytes", true, {1350, 1350, 1350, 7}, kAck, 16},
      {"v6, padded to 16 bytes", false, {1350, 1350}, kAck, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> packets;
    std::uint32_t sequence = 0xfffff000;  // the stream's sequence wraps inside the joined segment
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
      packets.push_back(Segment(c.v4, sequence, c.payloads[i], i + 1 == c.payloads.size() ? c.last_flags : kAck));
      if (c.v4) {
        PutWord(packets.back(), 4, 0x4321 + static_cast<std::uint32_t>(i));
        Refresh(packets.back());
      }
      sequence += static_cast<std::uint32_t>(c.payloads[i]);
    }
    Recorder recorder;
    for (const Bytes& packet : packets) {
      Bytes padded = packet;
      padded.resize((packet.size() + c.block - 1) / c.block * c.block);
      recorder.coalescer.Add(padded);
    }
    recorder.coalescer.Flush();
    ASSERT_EQ(recorder.writes.size(), 1u);
    const Written& joined = recorder.writes[0];
    const std::size_t ip = c.v4 ? 20 : 40;
    EXPECT_EQ(joined.header.gso_type, c.v4 ? kGsoTcpV4 : kGsoTcpV6);
    EXPECT_EQ(joined.header.gso_size, c.payloads[0]);
    EXPECT_EQ(joined.header.flags, kNeedsChecksum);
    EXPECT_EQ(joined.header.header_length, ip + 32);
    EXPECT_EQ(joined.header.csum_start, ip);
    EXPECT_EQ(joined.header.csum_offset, 16);
    EXPECT_EQ(Word(joined.packet, ip + 16), PseudoHeader(joined.packet, c.v4, joined.packet.size() - ip))
        << "the checksum field holds the pseudo-header's sum";
    if (c.v4) {
      EXPECT_EQ(FoldedSum(joined.packet, 0, 20), 0xffffu) << "IPv4 header checksum";
    }
    // The driver cuts PSH from all but the last piece and numbers IPv4 packets on from the first.
    EXPECT_EQ(CutAgain(joined), packets);
  }
}

TEST(SegmentCoalescerTest, SegmentsThatMayNotBeJoinedGoOutUnchanged) {
  struct Case {
    const char* name;
    std::function<void(Bytes& second)> change;
    bool refresh = true;
  };
  const Case cases[] = {
      {"a gap in the stream", [](Bytes& p) { p[27] += 1; }},
      {"the same bytes again", [](Bytes& p) { PutWord(p, 26, Word(p, 26) - 1360); }},
      {"another acknowledgement", [](Bytes& p) { p[31] += 1; }},
      {"another port", [](Bytes& p) { p[23] += 1; }},
      {"another source address", [](Bytes& p) { p[15] += 1; }},
      {"another window", [](Bytes& p) { p[35] += 1; }},
      {"another timestamp", [](Bytes& p) { p[47] += 1; }},
      {"another TTL", [](Bytes& p) { p[8] -= 1; }},
      {"congestion experienced", [](Bytes& p) { p[1] |= 0x03; }},
      {"FIN", [](Bytes& p) { p[33] |= 0x01; }},
      {"CWR", [](Bytes& p) { p[33] |= 0x80; }},
      {"URG", [](Bytes& p) { p[33] |= 0x20; }},
      {"no ACK", [](Bytes& p) { p[33] = 0; }},
      {"a fragment", [](Bytes& p) { p[7] = 1; }},
      {"no DF", [](Bytes& p) { p[6] = 0; }},
      {"AE", [](Bytes& p) { p[32] |= 0x01; }},
      {"larger than the first", [](Bytes& p) { p.push_back(0), PutWord(p, 2, static_cast<std::uint32_t>(p.size())); }},
      {"a wrong TCP checksum", [](Bytes& p) { p[60] ^= 1; }, false},
      {"a wrong IPv4 header checksum", [](Bytes& p) { p[11] ^= 1; }, false},
      {"a length beyond the packet", [](Bytes& p) { PutWord(p, 2, Word(p, 2) + 4); }},
  };
  const std::vector<Bytes> joinable = {Segment(true, 1000, 1360), Segment(true, 2360, 1360)};
  Recorder control;
  control.AddAll(joinable);
  EXPECT_EQ(control.writes.size(), 1u) << "the unchanged pair is joined";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> packets = joinable;
    c.change(packets[1]);
    if (c.refresh) Refresh(packets[1]);
    Recorder recorder;
    recorder.AddAll(packets);
    ASSERT_EQ(recorder.writes.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(recorder.writes[i].header.gso_type, kGsoNone);
      EXPECT_EQ(recorder.writes[i].header.flags, 0);
      EXPECT_EQ(recorder.writes[i].packet, packets[i]);
    }
  }
}

TEST(SegmentCoalescerTest, SegmentsAfterAnEndOfJoiningStartANewWrite) {
  const std::uint8_t kFin = 0x01;
  struct Case {
    const char* name;
    std::vector<Bytes> packets;
    std::vector<std::size_t> segments_per_write;
  };
  std::vector<Bytes> long_stream;
  for (std::uint32_t i = 0; i < 50; ++i) long_stream.push_back(Segment(true, i * 1360, 1360));
  const Case cases[] = {
      {"after a short segment", {Segment(true, 0, 1360), Segment(true, 1360, 100), Segment(true, 1460, 100)}, {2, 1}},
      {"after PSH", {Segment(false, 0, 1000, kAck | kPsh), Segment(false, 1000, 1000)}, {1, 1}},
      {"beyond 64 KiB", long_stream, {48, 2}},
      // Joined, UDP would reach a receiving socket as one burst, and a socket without UDP_GRO drops
      // what overflows its buffer: fewer datagrams arrive than when they are written one by one.
      {"UDP datagrams, one write each", {Datagram(true, 64), Datagram(true, 64), Datagram(false, 64), Datagram(false, 64)},
       {1, 1, 1, 1}},
      // A FIN that reaches the host before data it closes would end the stream short.
      // Joining the older write would put 1360 before 5000.
      {"only the flow's newest write takes a segment",
       {Segment(true, 0, 1360), Segment(true, 5000, 1360), Segment(true, 1360, 1360)},
       {1, 1, 1}},
      {"after a packet that may not be joined",
       {Segment(true, 0, 1360), Segment(true, 1360, 1360, kAck | kFin), Segment(true, 2720, 1360)},
       {1, 1, 1}},
      {"other flows and other traffic of the same hosts in between",
       {Segment(true, 0, 1360, kAck, 1), Segment(true, 0, 1360, kAck, 2), Segment(true, 1360, 1360, kAck, 1),
        Segment(true, 1360, 1360, kAck, 2), Bytes{0x45, 0, 0, 20, 0, 0, 0, 0, 64, 17, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17},
        Segment(true, 2720, 1360, kAck, 1), Segment(true, 2720, 1360, kAck, 3)},
       {2, 2, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.AddAll(c.packets);
    // A joined segment keeps its first packet's IPv4 identification; the driver numbers on from it.
    // Flows may pass each other; within a flow (by the destination port) the order is kept.
    const auto by_flow = [](std::vector<Bytes> packets) {
      for (Bytes& packet : packets) {
        if (packet[0] == 0x45) packet[4] = packet[5] = packet[10] = packet[11] = 0;
      }
      const auto port = [](const Bytes& packet) { return packet.size() >= 24 ? Word(packet, 22) : 0; };
      std::stable_sort(packets.begin(), packets.end(), [&](const Bytes& a, const Bytes& b) { return port(a) < port(b); });
      return packets;
    };
    std::vector<std::size_t> segments;
    std::vector<Bytes> all;
    for (const Written& written : recorder.writes) {
      const auto pieces = CutAgain(written);
      segments.push_back(pieces.size());
      all.insert(all.end(), pieces.begin(), pieces.end());
    }
    EXPECT_EQ(segments, c.segments_per_write);
    EXPECT_TRUE(by_flow(all) == by_flow(c.packets)) << "every packet is written once, a flow's in order";
  }
}

TEST(SegmentCoalescerTest, AFullStoreIsWrittenBeforeMoreIsTaken) {
  Recorder recorder;
  for (std::uint32_t i = 0; i <= SegmentCoalescer::kMaxPackets; ++i) {
    recorder.coalescer.Add(Segment(true, i * 1000, 100, kAck, static_cast<std::uint16_t>(i)));
  }
  EXPECT_EQ(recorder.writes.size(), SegmentCoalescer::kMaxPackets) << "written when the next would not fit";
  EXPECT_FALSE(recorder.coalescer.Empty());
  const Bytes huge(SegmentCoalescer::kStoreSize + 1, 0);
  recorder.coalescer.Add(huge);
  ASSERT_EQ(recorder.writes.size(), SegmentCoalescer::kMaxPackets + 2);
  EXPECT_EQ(Word(recorder.writes[SegmentCoalescer::kMaxPackets].packet, 22), SegmentCoalescer::kMaxPackets) << "in order";
  EXPECT_EQ(recorder.writes.back().packet, huge) << "too large to keep: written at once";
  EXPECT_TRUE(recorder.coalescer.Empty());

  recorder.writes.clear();
  for (int i = 0; i < 5; ++i) recorder.coalescer.Add(Bytes(60000, static_cast<std::uint8_t>(i)));
  EXPECT_EQ(recorder.writes.size(), 4u) << "written when the next would overflow the store";
  recorder.coalescer.Flush();
  ASSERT_EQ(recorder.writes.size(), 5u);
  EXPECT_EQ(recorder.writes.back().packet, Bytes(60000, 4));
}

}  // namespace
}  // namespace zelvane::platform::tun_offload
