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
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zelvane::platform::udp_segmentation {

// Where a datagram goes: a socket address, or none (name null) on a connected socket.
struct Destination {
  const sockaddr* name = nullptr;
  socklen_t length = 0;
};

// Datagrams sent, from the first, and the system's error for the next one (0 when all went).
struct SendOutcome {
  std::size_t sent = 0;
  int error_number = 0;
};

// Sends `datagrams` in order with sendmmsg. While `runs` holds, consecutive ones of one size to one
// destination go as a run (the last of a run may be shorter; none empty, at most 64 and under
// 65,000 bytes); a run the path refuses (the device does not finish checksums, or a datagram is
// larger than the path's MTU, which alone the kernel fragments) clears `runs` and goes again one by
// one. Stops at the first datagram that fails. `destinations` has one entry per datagram, or none
// for a connected socket.
SendOutcome SendRuns(int udp_fd, std::span<iovec> datagrams, std::span<const Destination> destinations,
                     std::atomic<bool>& runs, int flags);

// Room for the control message of one run.
inline constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(std::uint16_t));

// Makes `message` a run cut every `segment_size` bytes; `control` (kControlSize bytes, aligned for
// cmsghdr) must live until the send.
void SetSegmentSize(msghdr& message, void* control, std::uint16_t segment_size);

// Whether this socket's kernel can cut runs at all (it knows UDP_SEGMENT).
bool Supported(int udp_fd);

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
