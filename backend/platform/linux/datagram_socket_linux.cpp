#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "linux/udp_segmentation.h"
#include "platform/datagram_socket.h"

namespace zelvane::platform {
namespace {

common::Error SystemError(const char* action, int error_number) {
  return common::MakeError(std::string(action) + ": " + std::strerror(error_number));
}

class LinuxDatagramSocket final : public DatagramSocket {
 public:
  explicit LinuxDatagramSocket(int fd) : fd_(fd), runs_(udp_segmentation::Supported(fd)) {
    (void)udp_segmentation::KeepReceivedRuns(fd);  // without it the kernel cuts runs before the socket
  }
  ~LinuxDatagramSocket() override { ::close(fd_); }

  common::Result<std::size_t> Send(std::span<const std::uint8_t> datagram) override {
    if (closed_.load()) return common::MakeError("use of closed network connection");
    const ssize_t sent = ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    if (sent < 0) return SystemError("write udp", errno);
    return static_cast<std::size_t>(sent);
  }

  Received Receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
    const std::span<std::uint8_t> one[] = {buffer};
    Received received[1];
    ReceivedBatch batch = ReceiveBatch(one, received, timeout);
    if (batch.status != ReceiveStatus::Ok) return {batch.status, 0, false, std::move(batch.error)};
    return std::move(received[0]);
  }

  // Under load a datagram is nearly always queued: each receive reads first and waits only when
  // there is none, which saves a poll per datagram. What one system call brought is handed out
  // over as many calls as it takes.
  ReceivedBatch ReceiveBatch(std::span<const std::span<std::uint8_t>> buffers, std::span<Received> datagrams,
                             std::chrono::milliseconds timeout) override {
    if (closed_.load()) return {ReceiveStatus::Closed};
    const std::size_t slots = std::min(buffers.size(), datagrams.size());
    if (!staged_.Empty()) return {ReceiveStatus::Ok, HandOut(buffers.first(slots), datagrams), common::Error()};
    Received filled = Fill();
    if (filled.status == ReceiveStatus::Timeout && timeout.count() > 0) {
      filled = WaitReadable(timeout);
      if (filled.status == ReceiveStatus::Ok) filled = Fill();
    }
    if (filled.status != ReceiveStatus::Ok) return {filled.status, 0, std::move(filled.error)};
    return {ReceiveStatus::Ok, HandOut(buffers.first(slots), datagrams), common::Error()};
  }

  // Consecutive datagrams of one size go as one run (the kernel cuts it again), the others one by
  // one, a sendmmsg for up to kMaxBatch.
  SentBatch SendBatch(std::span<const std::span<const std::uint8_t>> datagrams) override {
    SentBatch outcome;
    if (closed_.load()) {
      outcome.error = common::MakeError("use of closed network connection");
      return outcome;
    }
    std::array<iovec, kMaxBatch> parts;
    while (outcome.sent < datagrams.size()) {
      const auto chunk = datagrams.subspan(outcome.sent, std::min(datagrams.size() - outcome.sent, kMaxBatch));
      for (std::size_t i = 0; i < chunk.size(); ++i) parts[i] = {const_cast<std::uint8_t*>(chunk[i].data()), chunk[i].size()};
      const auto sent = udp_segmentation::SendRuns(fd_, std::span(parts).first(chunk.size()), {}, runs_, MSG_NOSIGNAL);
      outcome.sent += sent.sent;
      if (sent.error_number != 0) {
        outcome.error = SystemError("write udp", sent.error_number);
        break;
      }
    }
    return outcome;
  }

  common::Error Close() override {
    if (closed_.exchange(true)) return common::Error();
    // Wakes a Receive waiting in poll; the descriptor itself is closed with the last owner.
    ::shutdown(fd_, SHUT_RDWR);
    return common::Error();
  }

 private:
  static constexpr std::size_t kMaxBatch = 64;

  // Ok once a datagram is queued (or the wait was interrupted), Timeout, Closed or Failed.
  Received WaitReadable(std::chrono::milliseconds timeout) {
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    if (closed_.load()) return {ReceiveStatus::Closed};
    if (ready == 0) return {ReceiveStatus::Timeout};
    if (ready < 0 && errno != EINTR) return {ReceiveStatus::Failed, 0, false, SystemError("read udp", errno)};
    return {ReceiveStatus::Ok};
  }

  // Failure of a receive that found nothing or could not read; Timeout when nothing was queued.
  Received ReceiveFailure(int error_number) const {
    if (error_number == EAGAIN || error_number == EINTR) return {ReceiveStatus::Timeout};
    if (closed_.load()) return {ReceiveStatus::Closed};
    return {ReceiveStatus::Failed, 0, false, SystemError("read udp", error_number)};
  }

  // Takes what is queued, up to kStageSlots receives, into the stage: Ok, Timeout when nothing
  // was, Closed or Failed.
  Received Fill() {
    std::array<mmsghdr, kStageSlots> messages;
    std::array<iovec, kStageSlots> parts;
    alignas(cmsghdr) std::array<std::array<std::uint8_t, udp_segmentation::kReceivedControlSize>, kStageSlots> controls;
    for (std::size_t i = 0; i < kStageSlots; ++i) {
      parts[i] = {staged_.bytes.get() + i * kStageSlot, kStageSlot};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = controls[i].data();
      messages[i].msg_hdr.msg_controllen = controls[i].size();
    }
    // MSG_TRUNC reports a datagram's real length, so a cut datagram is never mistaken for whole.
    const int count = ::recvmmsg(fd_, messages.data(), kStageSlots, MSG_TRUNC | MSG_DONTWAIT, nullptr);
    if (count < 0) return ReceiveFailure(errno);
    staged_.count = static_cast<std::size_t>(count);
    staged_.next = 0;
    staged_.offset = 0;
    for (std::size_t i = 0; i < staged_.count; ++i) {
      staged_.lengths[i] = messages[i].msg_len;  // the real length: more than a slot when cut
      staged_.segment_sizes[i] = udp_segmentation::ReceivedSegmentSize(messages[i].msg_hdr);
    }
    return {ReceiveStatus::Ok};
  }

  // Copies staged datagrams into `buffers`, one each (a run cut at its segment size), and returns
  // how many; a datagram longer than its buffer is cut to it and reported with its real length.
  std::size_t HandOut(std::span<const std::span<std::uint8_t>> buffers, std::span<Received> datagrams) {
    std::size_t count = 0;
    while (count < buffers.size() && !staged_.Empty()) {
      const std::size_t i = staged_.next;
      const std::size_t real = staged_.lengths[i];
      const std::size_t kept_here = std::min(real, kStageSlot);
      // A run's piece, or the whole datagram (its real length, even where the slot cut it).
      const std::size_t segment = staged_.segment_sizes[i];
      const std::size_t size = segment == 0 ? real : std::min(segment, kept_here - staged_.offset);
      const std::span<std::uint8_t> out = buffers[count];
      const std::size_t kept = std::min({size, out.size(), kept_here - staged_.offset});
      if (kept > 0) std::memcpy(out.data(), staged_.bytes.get() + i * kStageSlot + staged_.offset, kept);
      datagrams[count++] = {ReceiveStatus::Ok, size, size > kept, common::Error()};
      staged_.offset += size;
      if (size == 0 || staged_.offset >= kept_here) {
        ++staged_.next;
        staged_.offset = 0;
      }
    }
    return count;
  }

  static constexpr std::size_t kStageSlots = 16;
  static constexpr std::size_t kStageSlot = 65536;  // a whole run, or the largest datagram
  // What the last receive system call brought, not yet handed out; pages are touched only as
  // datagrams fill them.
  struct Stage {
    std::unique_ptr<std::uint8_t[]> bytes{new std::uint8_t[kStageSlots * kStageSlot]};
    std::array<std::size_t, kStageSlots> lengths{}, segment_sizes{};
    std::size_t count = 0, next = 0, offset = 0;  // next receive to hand out, and how far into it
    bool Empty() const { return next >= count; }
  };
  Stage staged_;

  int fd_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> runs_;  // equal datagrams go as one run (UDP_SEGMENT)
};

class LinuxDatagramDialer final : public DatagramDialer {
 public:
  common::Result<std::shared_ptr<DatagramSocket>> Dial(const common::IpAddress& address, std::uint16_t port) override {
    sockaddr_storage peer{};
    socklen_t length;
    if (address.is_v4()) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&peer);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      v4->sin_addr.s_addr = htonl(address.to_v4().to_uint());
      length = sizeof(sockaddr_in);
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      const auto bytes = address.to_v6().to_bytes();
      std::memcpy(&v6->sin6_addr, bytes.data(), bytes.size());
      v6->sin6_scope_id = static_cast<std::uint32_t>(address.to_v6().scope_id());
      length = sizeof(sockaddr_in6);
    }
    const int fd = ::socket(peer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return SystemError("dial udp", errno);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), length) != 0) {
      const int error_number = errno;
      ::close(fd);
      return SystemError("dial udp", error_number);
    }
    return std::shared_ptr<DatagramSocket>(std::make_shared<LinuxDatagramSocket>(fd));
  }
};

}  // namespace

std::unique_ptr<DatagramDialer> NewDatagramDialer() { return std::make_unique<LinuxDatagramDialer>(); }

}  // namespace zelvane::platform
