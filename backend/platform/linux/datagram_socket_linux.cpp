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

#include "linux/udp_segmentation.h"
#include "platform/datagram_socket.h"

namespace zelvane::platform {
namespace {

common::Error SystemError(const char* action, int error_number) {
  return common::MakeError(std::string(action) + ": " + std::strerror(error_number));
}

class LinuxDatagramSocket final : public DatagramSocket {
 public:
  explicit LinuxDatagramSocket(int fd) : fd_(fd), runs_(udp_segmentation::Supported(fd)) {}
  ~LinuxDatagramSocket() override { ::close(fd_); }

  common::Result<std::size_t> Send(std::span<const std::uint8_t> datagram) override {
    if (closed_.load()) return common::MakeError("use of closed network connection");
    const ssize_t sent = ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    if (sent < 0) return SystemError("write udp", errno);
    return static_cast<std::size_t>(sent);
  }

  // Under load a datagram is nearly always queued: each receive reads first and waits only when
  // there is none, which saves a poll per datagram.
  Received Receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
    if (closed_.load()) return {ReceiveStatus::Closed};
    Received received = ReceiveQueued(buffer);
    if (received.status != ReceiveStatus::Timeout || timeout.count() <= 0) return received;
    if (Received waited = WaitReadable(timeout); waited.status != ReceiveStatus::Ok) return waited;
    return ReceiveQueued(buffer);
  }

  ReceivedBatch ReceiveBatch(std::span<const std::span<std::uint8_t>> buffers, std::span<Received> datagrams,
                             std::chrono::milliseconds timeout) override {
    if (closed_.load()) return {ReceiveStatus::Closed};
    const std::size_t slots = std::min({buffers.size(), datagrams.size(), kMaxBatch});
    ReceivedBatch batch = ReceiveQueued(buffers.first(slots), datagrams);
    if (batch.status != ReceiveStatus::Timeout || timeout.count() <= 0) return batch;
    if (Received waited = WaitReadable(timeout); waited.status != ReceiveStatus::Ok) {
      return {waited.status, 0, std::move(waited.error)};
    }
    return ReceiveQueued(buffers.first(slots), datagrams);
  }

  // Consecutive datagrams of one size go as one run (the kernel cuts it again), the others one by
  // one, all in one sendmmsg.
  SentBatch SendBatch(std::span<const std::span<const std::uint8_t>> datagrams) override {
    SentBatch outcome;
    if (closed_.load()) {
      outcome.error = common::MakeError("use of closed network connection");
      return outcome;
    }
    std::array<mmsghdr, kMaxBatch> messages;
    std::array<iovec, kMaxBatch> parts;
    std::array<std::size_t, kMaxBatch> run_lengths;
    alignas(cmsghdr) std::array<std::array<std::uint8_t, udp_segmentation::kControlSize>, kMaxBatch> controls;
    while (outcome.sent < datagrams.size()) {
      const bool runs = runs_.load(std::memory_order_relaxed);
      std::size_t count = 0;
      for (std::size_t next = outcome.sent, used = 0; next < datagrams.size() && used < kMaxBatch; ++count) {
        const auto rest = datagrams.subspan(next, std::min(datagrams.size() - next, kMaxBatch - used));
        const std::size_t length =
            runs ? udp_segmentation::RunLength(
                       rest.size(), [&](std::size_t i) { return rest[i].size(); }, [](std::size_t) { return true; })
                 : 1;
        messages[count] = {};
        messages[count].msg_hdr.msg_iov = &parts[used];
        messages[count].msg_hdr.msg_iovlen = length;
        for (std::size_t i = 0; i < length; ++i) parts[used + i] = {const_cast<std::uint8_t*>(rest[i].data()), rest[i].size()};
        if (length > 1) {
          udp_segmentation::SetSegmentSize(messages[count].msg_hdr, controls[count].data(),
                                           static_cast<std::uint16_t>(rest[0].size()));
        }
        run_lengths[count] = length;
        next += length;
        used += length;
      }
      // Sends a prefix; an error is reported by the call that starts at the failing datagram.
      const int sent = ::sendmmsg(fd_, messages.data(), static_cast<unsigned>(count), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (run_lengths[0] > 1 && udp_segmentation::RefusedRun(errno)) {
          runs_.store(false, std::memory_order_relaxed);  // this path cannot cut runs: one by one from now on
          continue;
        }
        outcome.error = SystemError("write udp", errno);
        break;
      }
      for (int i = 0; i < sent; ++i) outcome.sent += run_lengths[static_cast<std::size_t>(i)];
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

  // MSG_TRUNC reports a datagram's real length, so a cut datagram is never mistaken for whole.
  Received ReceiveQueued(std::span<std::uint8_t> buffer) {
    const ssize_t size = ::recv(fd_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (size < 0) return ReceiveFailure(errno);
    const auto length = static_cast<std::size_t>(size);
    return {ReceiveStatus::Ok, length, length > buffer.size(), common::Error()};
  }

  ReceivedBatch ReceiveQueued(std::span<const std::span<std::uint8_t>> buffers, std::span<Received> datagrams) {
    std::array<mmsghdr, kMaxBatch> messages;
    std::array<iovec, kMaxBatch> parts;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      parts[i] = {buffers[i].data(), buffers[i].size()};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int count = ::recvmmsg(fd_, messages.data(), static_cast<unsigned>(buffers.size()), MSG_TRUNC | MSG_DONTWAIT,
                                 nullptr);
    if (count < 0) {
      Received failure = ReceiveFailure(errno);
      return {failure.status, 0, std::move(failure.error)};
    }
    for (int i = 0; i < count; ++i) {
      const std::size_t length = messages[i].msg_len;
      datagrams[i] = {ReceiveStatus::Ok, length, (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 || length > buffers[i].size(),
                      common::Error()};
    }
    return {ReceiveStatus::Ok, static_cast<std::size_t>(count), common::Error()};
  }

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
