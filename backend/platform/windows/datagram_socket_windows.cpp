// Connected UDP sockets over Winsock. A receive waits on the socket's read event together with a
// stop event, so Close wakes it at once.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <string>

#include "platform/datagram_socket.h"
#include "windows/ip_helper.h"
#include "windows/windows_error.h"

namespace zelvane::platform {
namespace {

common::Error SocketError(const char* action, int code) {
  return common::MakeError(std::string(action) + ": " + windows::SystemMessage(static_cast<DWORD>(code)));
}

common::Error StartWinsock() {
  static const int result = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result == 0 ? common::Error() : SocketError("failed to start Winsock", result);
}

class WindowsDatagramSocket final : public DatagramSocket {
 public:
  WindowsDatagramSocket(SOCKET socket, WSAEVENT readable, HANDLE stopped)
      : socket_(socket), readable_(readable), stopped_(stopped) {}
  ~WindowsDatagramSocket() override {
    ::closesocket(socket_);
    ::WSACloseEvent(readable_);
    ::CloseHandle(stopped_);
  }

  common::Result<std::size_t> Send(std::span<const std::uint8_t> datagram) override {
    if (closed_.load()) return common::MakeError("use of closed network connection");
    const auto send = [&] {
      return ::send(socket_, reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0);
    };
    int sent = send();
    // The event selection made the socket non-blocking: a full send buffer waits for room (a
    // blocking socket would), at most a second.
    if (sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK && WaitWritable()) sent = send();
    if (sent == SOCKET_ERROR) return SocketError("write udp", ::WSAGetLastError());
    return static_cast<std::size_t>(sent);
  }

  // Reads first and waits only when nothing is queued, as a busy tunnel nearly always has data.
  Received Receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
    if (closed_.load()) return {ReceiveStatus::Closed};
    Received received = ReceiveQueued(buffer);
    if (received.status != ReceiveStatus::Timeout || timeout.count() <= 0) return received;
    const WSAEVENT events[2] = {readable_, stopped_};
    const DWORD waited = ::WSAWaitForMultipleEvents(2, events, FALSE, static_cast<DWORD>(timeout.count()), FALSE);
    if (closed_.load() || waited == WSA_WAIT_EVENT_0 + 1) return {ReceiveStatus::Closed};
    if (waited == WSA_WAIT_TIMEOUT) return {ReceiveStatus::Timeout};
    if (waited == WSA_WAIT_FAILED) return {ReceiveStatus::Failed, 0, false, SocketError("read udp", ::WSAGetLastError())};
    return ReceiveQueued(buffer);
  }

  common::Error Close() override {
    if (closed_.exchange(true)) return common::Error();
    ::SetEvent(stopped_);
    return common::Error();
  }

 private:
  bool WaitWritable() {
    WSAPOLLFD writable{socket_, POLLWRNORM, 0};
    return ::WSAPoll(&writable, 1, 1000) == 1;
  }

  // One datagram if one is queued, else Timeout. Windows keeps no length of a datagram longer than
  // the buffer: it is reported cut at the buffer's size.
  Received ReceiveQueued(std::span<std::uint8_t> buffer) {
    {
      // Rearms the read event before reading, so a datagram arriving after the read signals it.
      WSANETWORKEVENTS ignored;
      ::WSAEnumNetworkEvents(socket_, readable_, &ignored);
    }
    const int size = ::recv(socket_, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
    if (size != SOCKET_ERROR) return {ReceiveStatus::Ok, static_cast<std::size_t>(size), false, common::Error()};
    const int error = ::WSAGetLastError();
    if (error == WSAEMSGSIZE) return {ReceiveStatus::Ok, buffer.size(), true, common::Error()};
    if (error == WSAEWOULDBLOCK) return {ReceiveStatus::Timeout};
    if (closed_.load()) return {ReceiveStatus::Closed};
    return {ReceiveStatus::Failed, 0, false, SocketError("read udp", error)};
  }

  const SOCKET socket_;
  const WSAEVENT readable_;
  const HANDLE stopped_;
  std::atomic<bool> closed_{false};
};

class WindowsDatagramDialer final : public DatagramDialer {
 public:
  common::Result<std::shared_ptr<DatagramSocket>> Dial(const common::IpAddress& address, std::uint16_t port) override {
    if (common::Error error = StartWinsock()) return error;
    SOCKADDR_INET peer = windows::ToSockaddr(address);
    const int family = address.is_v4() ? AF_INET : AF_INET6;
    if (address.is_v4()) {
      peer.Ipv4.sin_port = ::htons(port);
    } else {
      peer.Ipv6.sin6_port = ::htons(port);
    }
    const SOCKET socket = ::WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return SocketError("dial udp", ::WSAGetLastError());
    const int length = address.is_v4() ? sizeof peer.Ipv4 : sizeof peer.Ipv6;
    WSAEVENT readable = ::WSACreateEvent();
    HANDLE stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    common::Error failure;
    if (readable == WSA_INVALID_EVENT || stopped == nullptr) {
      failure = SocketError("dial udp", static_cast<int>(::GetLastError()));
    } else if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), length) == SOCKET_ERROR ||
               ::WSAEventSelect(socket, readable, FD_READ) == SOCKET_ERROR) {
      // The event selection also makes the socket non-blocking.
      failure = SocketError("dial udp", ::WSAGetLastError());
    }
    if (failure) {
      ::closesocket(socket);
      if (readable != WSA_INVALID_EVENT) ::WSACloseEvent(readable);
      if (stopped != nullptr) ::CloseHandle(stopped);
      return failure;
    }
    return std::shared_ptr<DatagramSocket>(std::make_shared<WindowsDatagramSocket>(socket, readable, stopped));
  }
};

}  // namespace

std::unique_ptr<DatagramDialer> NewDatagramDialer() { return std::make_unique<WindowsDatagramDialer>(); }

}  // namespace zelvane::platform
