#include "linux/segment_coalescer.h"

#include <cstring>
#include <optional>
#include <utility>

#include "linux/inet_checksum.h"

namespace zelvane::platform::tun_offload {

using inet::Get16;
using inet::Get32;
using inet::Put16;

namespace {

constexpr std::uint8_t kTcpPsh = 0x08;
constexpr std::uint8_t kTcpAck = 0x10;
constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::size_t kMaxIpLength = 65535;
constexpr std::uint16_t kDontFragment = 0x4000;  // and no fragment offset

bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t to) {
  return std::memcmp(a + from, b + from, to - from) == 0;
}

// The packet without what follows the IP packet proper (a block cipher's padding, say), so that
// what the host gets, joined or not, is what was sent.
std::span<const std::uint8_t> WithoutPadding(std::span<const std::uint8_t> packet) {
  std::size_t length = packet.size();
  if (packet.size() >= 20 && packet[0] >> 4 == 4) length = Get16(packet.data() + 2);
  if (packet.size() >= 40 && packet[0] >> 4 == 6 && Get16(packet.data() + 4) != 0) length = 40u + Get16(packet.data() + 4);
  return length >= 20 && length < packet.size() ? packet.first(length) : packet;
}

// Where an IP packet's addresses lie: [from, to). Empty for what is not IPv4 or IPv6.
std::pair<std::size_t, std::size_t> AddressBytes(std::span<const std::uint8_t> packet) {
  if (packet.size() >= 20 && packet[0] >> 4 == 4) return {12, 20};
  if (packet.size() >= 40 && packet[0] >> 4 == 6) return {8, 40};
  return {0, 0};
}

}  // namespace

// A TCP segment that may be joined to others.
struct SegmentCoalescer::Segment {
  bool v4 = false;
  bool push = false;
  std::uint16_t ip_header = 0;
  std::uint16_t tcp_header = 0;
  std::uint32_t payload = 0;
  std::uint32_t sequence = 0;
};

// The packet as a segment that may be joined, if it is one: a whole IPv4 packet without options,
// with DF (its identification then means nothing, and the kernel numbers the pieces on from the
// first should it cut them again), or an IPv6 packet without extension headers, carrying TCP data
// with no flag but ACK and PSH (nor AE or a reserved bit), its checksums right (the kernel does not
// check a joined segment's again).
std::optional<SegmentCoalescer::Segment> SegmentCoalescer::JoinableSegment(std::span<const std::uint8_t> packet) {
  Segment segment;
  const std::uint8_t* ip = packet.data();
  if (packet.size() >= 40 && ip[0] == 0x45) {
    if (Get16(ip + 2) != packet.size() || Get16(ip + 6) != kDontFragment || ip[9] != kProtocolTcp ||
        inet::Fold(inet::Sum(ip, 20)) != 0xffff) {
      return std::nullopt;
    }
    segment.v4 = true;
    segment.ip_header = 20;
  } else if (packet.size() >= 60 && ip[0] >> 4 == 6) {
    if (Get16(ip + 4) + 40u != packet.size() || ip[6] != kProtocolTcp) return std::nullopt;
    segment.ip_header = 40;
  } else {
    return std::nullopt;
  }
  const std::uint8_t* tcp = ip + segment.ip_header;
  segment.tcp_header = static_cast<std::uint16_t>((tcp[12] >> 4) * 4);
  const std::size_t headers = std::size_t{segment.ip_header} + segment.tcp_header;
  if (segment.tcp_header < 20 || headers >= packet.size()) return std::nullopt;
  if ((tcp[12] & 0x0f) != 0 || (tcp[13] & ~kTcpPsh) != kTcpAck) return std::nullopt;
  const std::size_t tcp_length = packet.size() - segment.ip_header;
  if (inet::Fold(inet::Sum(tcp, tcp_length, inet::PseudoHeaderSum(ip, segment.v4, kProtocolTcp, tcp_length))) != 0xffff) {
    return std::nullopt;
  }
  segment.push = (tcp[13] & kTcpPsh) != 0;
  segment.payload = static_cast<std::uint32_t>(packet.size() - headers);
  segment.sequence = Get32(tcp + 4);
  return segment;
}

SegmentCoalescer::SegmentCoalescer(Writer write) : write_(std::move(write)), store_(kStoreSize) {}

void SegmentCoalescer::Add(std::span<const std::uint8_t> given) {
  const auto packet = WithoutPadding(given);
  if (packet.size() > kStoreSize) {
    Flush();
    header_ = {};
    const iovec whole[2] = {{header_.data(), kHeaderSize}, {const_cast<std::uint8_t*>(packet.data()), packet.size()}};
    write_(whole);
    return;
  }
  if (packet_count_ == kMaxPackets || store_used_ + packet.size() > kStoreSize) Flush();
  std::uint8_t* bytes = store_.data() + store_used_;
  if (!packet.empty()) std::memcpy(bytes, packet.data(), packet.size());
  const auto index = static_cast<std::int32_t>(packet_count_++);
  packets_[static_cast<std::size_t>(index)] = {static_cast<std::uint32_t>(store_used_), static_cast<std::uint32_t>(packet.size()), -1};
  store_used_ += packet.size();

  const auto segment = JoinableSegment(packet);
  const auto [from, to] = AddressBytes(packet);
  if (segment) {
    // Only the newest write of the segment's flow may take it: joining an older one would
    // overtake what came in between.
    for (std::size_t g = group_count_; g-- > 0;) {
      Group& group = groups_[g];
      if (!group.tcp || group.v4 != segment->v4) continue;
      const std::uint8_t* first = store_.data() + packets_[static_cast<std::size_t>(group.first)].offset;
      if (!SameBytes(first, bytes, from, to) || !SameBytes(first + group.ip_header, bytes + segment->ip_header, 0, 4)) continue;
      if (!Joins(group, first, *segment, bytes)) break;
      packets_[static_cast<std::size_t>(group.last)].next = index;
      group.last = index;
      group.payload += segment->payload;
      group.next_sequence += segment->payload;
      ++group.segments;
      group.push = segment->push;
      group.open = !segment->push && segment->payload == group.segment_size;
      return;
    }
  } else {
    // Whatever else the two hosts exchange may not be overtaken by later segments of theirs.
    for (std::size_t g = 0; g < group_count_; ++g) {
      Group& group = groups_[g];
      const std::uint8_t* first = store_.data() + packets_[static_cast<std::size_t>(group.first)].offset;
      if (from == to || (group.v4 == (to == 20) && SameBytes(first, bytes, from, to))) group.open = false;
    }
  }
  Group& group = groups_[group_count_++];
  group = Group{.first = index, .last = index};
  if (!segment) return;
  group.tcp = true;
  group.open = !segment->push;
  group.push = segment->push;
  group.v4 = segment->v4;
  group.ip_header = segment->ip_header;
  group.tcp_header = segment->tcp_header;
  group.segment_size = static_cast<std::uint16_t>(segment->payload);
  group.payload = segment->payload;
  group.next_sequence = segment->sequence + segment->payload;
  group.segments = 1;
}

// Whether `segment` (of the group's flow) continues the group: the next bytes of the stream, no
// larger than its segments, and headers that differ from the first one's only in length,
// identification, sequence, PSH and checksums.
bool SegmentCoalescer::Joins(const Group& group, const std::uint8_t* first, const Segment& segment,
                             const std::uint8_t* packet) const {
  if (!group.open || segment.sequence != group.next_sequence || segment.payload > group.segment_size ||
      segment.ip_header != group.ip_header || segment.tcp_header != group.tcp_header ||
      std::size_t{group.ip_header} + group.tcp_header + group.payload + segment.payload > kMaxIpLength) {
    return false;
  }
  const bool ip_same = group.v4 ? first[1] == packet[1] && first[6] == packet[6] && first[8] == packet[8]
                                : SameBytes(first, packet, 0, 4) && first[7] == packet[7];
  const std::uint8_t* first_tcp = first + group.ip_header;
  const std::uint8_t* tcp = packet + group.ip_header;
  return ip_same && SameBytes(first_tcp, tcp, 8, 12) && SameBytes(first_tcp, tcp, 14, 16) &&
         SameBytes(first_tcp, tcp, 18, group.tcp_header);
}

void SegmentCoalescer::Flush() {
  for (std::size_t g = 0; g < group_count_; ++g) WriteGroup(groups_[g]);
  group_count_ = packet_count_ = store_used_ = 0;
}

void SegmentCoalescer::WriteGroup(Group& group) {
  const Packet& head = packets_[static_cast<std::size_t>(group.first)];
  std::uint8_t* first = store_.data() + head.offset;
  std::size_t count = 0;
  vectors_[count++] = {header_.data(), kHeaderSize};
  vectors_[count++] = {first, head.length};
  if (group.segments <= 1) {
    header_ = {};
    write_(std::span<const iovec>(vectors_.data(), count));
    return;
  }
  // The first segment's headers describe the whole; the kernel cuts it again should it forward it.
  const std::size_t headers = std::size_t{group.ip_header} + group.tcp_header;
  const std::size_t tcp_length = group.tcp_header + std::size_t{group.payload};
  if (group.v4) {
    Put16(first + 2, static_cast<std::uint32_t>(headers + group.payload));
    Put16(first + 10, 0);
    Put16(first + 10, inet::Checksum(inet::Sum(first, group.ip_header)));
  } else {
    Put16(first + 4, static_cast<std::uint32_t>(tcp_length));
  }
  std::uint8_t* tcp = first + group.ip_header;
  if (group.push) tcp[13] |= kTcpPsh;
  // As for a network card's large segment, the checksum field holds the pseudo-header's sum and the
  // kernel finishes it from csum_start, if it needs it at all.
  Put16(tcp + 16, inet::Fold(inet::PseudoHeaderSum(first, group.v4, kProtocolTcp, tcp_length)));
  EncodeHeader({kNeedsChecksum, group.v4 ? kGsoTcpV4 : kGsoTcpV6, static_cast<std::uint16_t>(headers), group.segment_size,
                group.ip_header, 16},
               header_);
  for (std::int32_t i = head.next; i >= 0; i = packets_[static_cast<std::size_t>(i)].next) {
    const Packet& packet = packets_[static_cast<std::size_t>(i)];
    vectors_[count++] = {store_.data() + packet.offset + headers, packet.length - headers};
  }
  write_(std::span<const iovec>(vectors_.data(), count));
}

}  // namespace zelvane::platform::tun_offload
