#pragma once

// UDP segmentation offload on sends (UDP_SEGMENT): one sendmsg carries a run of datagrams laid end
// to end, and the kernel cuts it into datagrams of `gso_size` bytes (the last may be shorter) late
// on its way out, so the whole run passes the host's stack (routing, queueing, the veth or the
// NIC's driver, and on a local peer its receive path up to the socket) once instead of once per
// datagram. What goes on the wire is unchanged: one datagram each, as if sent one by one.
//
// And its counterpart on receives (UDP_GRO): a socket that asks for it may be handed such a run
// (from a local sender, or joined by the NIC's receive path) in one receive, with the size to cut
// it at; a socket that does not gets the datagrams one by one.

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zelvane::platform::udp_segmentation {

// Older kernels take at most 64 segments in one send; a run's bytes must fit one IP packet.
inline constexpr std::size_t kMaxSegments = 64;
inline constexpr std::size_t kMaxRunBytes = 65000;

// How many datagrams from the first of `count` one send can carry: equal in size but for a shorter
// last, none empty (the kernel would not cut one out), and `joins(i)` true for each (the same
// peer, say).
template <typename SizeOf, typename Joins>
std::size_t RunLength(std::size_t count, SizeOf size_of, Joins joins) {
  if (count == 0) return 0;
  const std::size_t size = size_of(0);
  if (size == 0) return 1;
  std::size_t length = 1;
  std::size_t bytes = size;
  while (length < count && length < kMaxSegments && joins(length)) {
    const std::size_t next = size_of(length);
    if (next == 0 || next > size || bytes + next > kMaxRunBytes) break;
    bytes += next;
    ++length;
    if (next < size) break;  // only the last may be shorter
  }
  return length;
}

// Room for the control message of one run.
inline constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(std::uint16_t));

// Makes `message` a run cut every `segment_size` bytes; `control` (kControlSize bytes, aligned for
// cmsghdr) must live until the send.
void SetSegmentSize(msghdr& message, void* control, std::uint16_t segment_size);

// Whether this socket's kernel can cut runs at all (it knows UDP_SEGMENT).
bool Supported(int udp_fd);

// Whether a send's error says the run cannot be cut on its way (the route's device does not
// finish checksums, or a datagram is larger than the path's MTU), so its datagrams must go one by one.
bool RefusedRun(int error_number);

// Asks the kernel to hand this socket runs whole; false where it cannot (then datagrams come one by one).
bool KeepReceivedRuns(int udp_fd);

// Room for the control message a receive brings with a run.
inline constexpr std::size_t kReceivedControlSize = CMSG_SPACE(sizeof(int));

// The size to cut what `message` received at, 0 when it is a single datagram.
std::size_t ReceivedSegmentSize(const msghdr& message);

// Calls `take` with each datagram of what one receive brought: `received` cut every `segment_size`
// bytes (the last piece may be shorter), or whole when `segment_size` is 0.
template <typename Take>
void ForEachDatagram(std::span<const std::uint8_t> received, std::size_t segment_size, Take take) {
  if (segment_size == 0 || segment_size >= received.size()) {
    take(received);
    return;
  }
  for (std::size_t offset = 0; offset < received.size(); offset += segment_size) {
    take(received.subspan(offset, std::min(segment_size, received.size() - offset)));
  }
}

}  // namespace zelvane::platform::udp_segmentation
