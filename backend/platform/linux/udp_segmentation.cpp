#include "linux/udp_segmentation.h"

#include <linux/udp.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace zelvane::platform::udp_segmentation {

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

bool RefusedRun(int error_number) {
  // EIO: the device does not finish checksums; EMSGSIZE (EINVAL on older kernels): a segment does
  // not fit the path's MTU, which one by one the kernel fragments.
  return error_number == EIO || error_number == EMSGSIZE || error_number == EINVAL;
}

}  // namespace zelvane::platform::udp_segmentation
