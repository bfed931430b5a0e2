#pragma once

// The reverse of cutting a large TCP segment: the IP packets written to a TUN device in one burst,
// with consecutive segments of a TCP flow joined into one large segment behind a virtio-net header
// (what the kernel's GRO does for a network card). The kernel then takes a bulk transfer's burst
// in a few writes and passes each large segment through its TCP stack once; written one by one,
// every packet costs a system call and a pass of its own.
//
// UDP datagrams are written one by one. The kernel would take them joined (USO), but it hands
// them to a receiving socket that has not asked for joined datagrams (UDP_GRO) as one burst, whose
// tail a small receive buffer drops: in the test bed fewer arrived than when written one by one.

#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "linux/tun_offload.h"

namespace zelvane::platform::tun_offload {

class SegmentCoalescer {
 public:
  // Writes one packet for the device: its virtio-net header and then its bytes, as I/O vectors.
  using Writer = std::function<void(std::span<const iovec>)>;

  static constexpr std::size_t kMaxPackets = 128;
  static constexpr std::size_t kStoreSize = 256 * 1024;

  explicit SegmentCoalescer(Writer write);

  // Keeps a copy of the IP packet `packet`, without any bytes after the length its header gives.
  // When the store is full what it holds is written first; a packet larger than the store is
  // written at once.
  void Add(std::span<const std::uint8_t> packet);
  // Writes everything held, in the order the writes began (a flow's packets keep their order), and
  // empties the store.
  void Flush();
  bool Empty() const { return group_count_ == 0; }

 private:
  struct Packet {
    std::uint32_t offset = 0;  // in store_
    std::uint32_t length = 0;
    std::int32_t next = -1;    // the next packet of the same write
  };
  // One write: a packet on its own, or TCP segments joined behind the first one's headers.
  struct Group {
    std::int32_t first = -1;
    std::int32_t last = -1;
    bool tcp = false;             // a TCP packet that may start a join (its flow is compared)
    bool open = false;            // further segments may be joined
    bool push = false;            // a joined segment had PSH
    bool v4 = false;
    std::uint16_t ip_header = 0;
    std::uint16_t tcp_header = 0;
    std::uint16_t segment_size = 0;  // payload of each segment but the last
    std::uint32_t payload = 0;       // of all segments
    std::uint32_t next_sequence = 0;
    std::uint32_t segments = 0;
  };
  struct Segment;

  static std::optional<Segment> JoinableSegment(std::span<const std::uint8_t> packet);
  bool Joins(const Group& group, const std::uint8_t* first, const Segment& segment, const std::uint8_t* packet) const;
  void WriteGroup(Group& group);

  Writer write_;
  std::vector<std::uint8_t> store_;
  std::size_t store_used_ = 0;
  std::array<Packet, kMaxPackets> packets_{};
  std::size_t packet_count_ = 0;
  std::array<Group, kMaxPackets> groups_{};
  std::size_t group_count_ = 0;
  std::array<iovec, kMaxPackets + 1> vectors_{};
  std::array<std::uint8_t, kHeaderSize> header_{};
};

}  // namespace zelvane::platform::tun_offload
