#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/datagram_socket.h"

namespace zelvane::platform {
namespace {

common::Error SystemError(const char* action, int error_number) {
  return common::MakeError(std::string(action) + ": " + std::strerror(error_number));
}

class LinuxDatagramSocket final : public DatagramSocket {
 public:
  explicit LinuxDatagramSocket(int fd) : fd_(fd) {}
  ~LinuxDatagramSocket() override { ::close(fd_); }

  common::Result<std::size_t> Send(std::span<const std::uint8_t> datagram) override {
    if (closed_.load()) return common::MakeError("use of closed network connection");
    const ssize_t sent = ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    if (sent < 0) return SystemError("write udp", errno);
    return static_cast<std::size_t>(sent);
  }

  Received Receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
    if (closed_.load()) return {ReceiveStatus::Closed};
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    if (closed_.load()) return {ReceiveStatus::Closed};
    if (ready == 0) return {ReceiveStatus::Timeout};
    if (ready < 0) {
      if (errno == EINTR) return {ReceiveStatus::Timeout};
      return {ReceiveStatus::Failed, 0, false, SystemError("read udp", errno)};
    }
    // MSG_TRUNC reports the datagram's real length, so a cut datagram is never mistaken for whole.
    const ssize_t size = ::recv(fd_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (size < 0) {
      if (errno == EAGAIN || errno == EINTR) return {ReceiveStatus::Timeout};
      if (closed_.load()) return {ReceiveStatus::Closed};
      return {ReceiveStatus::Failed, 0, false, SystemError("read udp", errno)};
    }
    const auto length = static_cast<std::size_t>(size);
    return {ReceiveStatus::Ok, length, length > buffer.size(), common::Error()};
  }

  common::Error Close() override {
    if (closed_.exchange(true)) return common::Error();
    // Wakes a Receive waiting in poll; the descriptor itself is closed with the last owner.
    ::shutdown(fd_, SHUT_RDWR);
    return common::Error();
  }

 private:
  int fd_;
  std::atomic<bool> closed_{false};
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
