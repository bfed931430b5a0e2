#include "linux/udp_segmentation.h"

#include <linux/udp.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zelvane::platform::udp_segmentation {
namespace {

// Older kernels take at most 64 segments in one send; a run's bytes must fit one IP packet.
constexpr std::size_t kMaxSegments = 64;
constexpr std::size_t kMaxRunBytes = 65000;
constexpr std::size_t kMaxMessages = 64;

// How many datagrams from the first one send can carry: equal in size but for a shorter last, none
// empty (the kernel would not cut one out), and `joins(i)` true for each.
template <typename Joins>
std::size_t RunLength(std::span<const iovec> datagrams, Joins joins) {
  const std::size_t size = datagrams[0].iov_len;
  if (size == 0) return 1;
  std::size_t length = 1;
  std::size_t bytes = size;
  while (length < datagrams.size() && length < kMaxSegments && joins(length)) {
    const std::size_t next = datagrams[length].iov_len;
    if (next == 0 || next > size || bytes + next > kMaxRunBytes) break;
    bytes += next;
    ++length;
    if (next < size) break;  // only the last may be shorter
  }
  return length;
}

// EIO: the device does not finish checksums; EMSGSIZE (EINVAL on older kernels): a segment does
// not fit the path's MTU.
bool RefusedRun(int error_number) { return error_number == EIO || error_number == EMSGSIZE || error_number == EINVAL; }

}  // namespace

SendOutcome SendRuns(int udp_fd, std::span<iovec> datagrams, std::span<const Destination> destinations,
                     std::atomic<bool>& runs, int flags) {
  std::array<mmsghdr, kMaxMessages> messages;
  std::array<std::size_t, kMaxMessages> run_lengths;
  alignas(cmsghdr) std::array<std::array<std::uint8_t, kControlSize>, kMaxMessages> controls;
  const auto same_destination = [&](std::size_t a, std::size_t b) {
    return destinations.empty() || (destinations[a].length == destinations[b].length &&
                                    std::memcmp(destinations[a].name, destinations[b].name, destinations[a].length) == 0);
  };
  SendOutcome outcome;
  while (outcome.sent < datagrams.size()) {
    const bool cut = runs.load(std::memory_order_relaxed);
    std::size_t count = 0;
    for (std::size_t first = outcome.sent; first < datagrams.size() && count < kMaxMessages; first += run_lengths[count++]) {
      run_lengths[count] =
          cut ? RunLength(datagrams.subspan(first), [&](std::size_t i) { return same_destination(first, first + i); }) : 1;
      msghdr& header = messages[count].msg_hdr;
      header = {};
      header.msg_iov = &datagrams[first];
      header.msg_iovlen = run_lengths[count];
      if (!destinations.empty()) {
        header.msg_name = const_cast<sockaddr*>(destinations[first].name);
        header.msg_namelen = destinations[first].length;
      }
      if (run_lengths[count] > 1) {
        SetSegmentSize(header, controls[count].data(), static_cast<std::uint16_t>(datagrams[first].iov_len));
      }
    }
    // Sends a prefix; an error is reported by the call that starts at the failing datagram.
    const int done = ::sendmmsg(udp_fd, messages.data(), static_cast<unsigned>(count), flags);
    if (done <= 0) {
      if (done < 0 && errno == EINTR) continue;
      if (done < 0 && run_lengths[0] > 1 && RefusedRun(errno)) {
        runs.store(false, std::memory_order_relaxed);  // this path cannot cut runs: one by one from now on
        continue;
      }
      outcome.error_number = done < 0 ? errno : EAGAIN;
      break;
    }
    for (int i = 0; i < done; ++i) outcome.sent += run_lengths[static_cast<std::size_t>(i)];
  }
  return outcome;
}

void SetSegmentSize(msghdr& message, void* control, std::uint16_t segment_size) {
  message.msg_control = control;
  message.msg_controllen = kControlSize;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_UDP;
  header->cmsg_type = UDP_SEGMENT;
  header->cmsg_len = CMSG_LEN(sizeof segment_size);
  std::memcpy(CMSG_DATA(header), &segment_size, sizeof segment_size);
}

bool Supported(int udp_fd) {
  // 0 leaves the socket's own setting off; a kernel without the option refuses it.
  const int off = 0;
  return ::setsockopt(udp_fd, IPPROTO_UDP, UDP_SEGMENT, &off, sizeof off) == 0;
}

bool KeepReceivedRuns(int udp_fd) {
  const int on = 1;
  return ::setsockopt(udp_fd, IPPROTO_UDP, UDP_GRO, &on, sizeof on) == 0;
}

std::size_t ReceivedSegmentSize(const msghdr& message) {
  for (const cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(header))) {
    if (header->cmsg_level != IPPROTO_UDP || header->cmsg_type != UDP_GRO) continue;
    int size = 0;
    std::memcpy(&size, CMSG_DATA(header), sizeof size);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
  }
  return 0;
}

}  // namespace zelvane::platform::udp_segmentation
