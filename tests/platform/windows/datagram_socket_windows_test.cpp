// The connected UDP socket over Winsock, under Wine, against a peer on 127.0.0.1.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/datagram_socket.h"

namespace zelvane::platform {
namespace {

using namespace std::chrono_literals;
using Status = DatagramSocket::ReceiveStatus;

// A plain UDP socket on 127.0.0.1 standing in for the gateway; it answers whoever wrote last.
class Peer {
 public:
  Peer() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    int length = sizeof local;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ::ntohs(local.sin_port);
    const DWORD wait_ms = 2000;
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait_ms), sizeof wait_ms);
  }
  ~Peer() {
    ::closesocket(socket_);
    ::WSACleanup();
  }
  std::uint16_t Port() const { return port_; }

  std::vector<std::uint8_t> Receive() {
    std::vector<std::uint8_t> buffer(65536);
    int length = sizeof client_;
    const int size = ::recvfrom(socket_, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                                reinterpret_cast<sockaddr*>(&client_), &length);
    buffer.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return buffer;
  }
  void Reply(const std::vector<std::uint8_t>& datagram) {
    ::sendto(socket_, reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0,
             reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  sockaddr_in client_{};
};

std::shared_ptr<DatagramSocket> Dial(const Peer& peer) {
  auto socket = NewDatagramDialer()->Dial(*common::ParseIpAddress("127.0.0.1"), peer.Port());
  EXPECT_TRUE(socket) << socket.GetError().Text();
  return socket ? *socket : nullptr;
}

TEST(WindowsDatagramSocket, DatagramsGoBothWaysWhole) {
  Peer peer;
  auto socket = Dial(peer);
  ASSERT_NE(socket, nullptr);
  const std::vector<std::uint8_t> request(1400, 0x42);
  auto sent = socket->Send(request);
  ASSERT_TRUE(sent) << sent.GetError().Text();
  EXPECT_EQ(*sent, 1400u);
  EXPECT_EQ(peer.Receive(), request);

  peer.Reply({1, 2, 3});
  peer.Reply({4, 5});
  std::vector<std::uint8_t> first(100), second(100);
  const std::span<std::uint8_t> buffers[] = {first, second};
  DatagramSocket::Received slots[2];
  auto batch = socket->ReceiveBatch(buffers, slots, 1s);
  ASSERT_EQ(batch.status, Status::Ok);
  ASSERT_GE(batch.count, 1u);
  EXPECT_EQ(slots[0].size, 3u);
  auto next = socket->Receive(second, 1s);
  ASSERT_EQ(next.status, Status::Ok);
  EXPECT_EQ(next.size, 2u);
  EXPECT_EQ(second[0], 4);
}

TEST(WindowsDatagramSocket, ALongDatagramIsReportedCutAndNothingQueuedTimesOut) {
  Peer peer;
  auto socket = Dial(peer);
  ASSERT_NE(socket, nullptr);
  ASSERT_TRUE(socket->Send(std::vector<std::uint8_t>{0}));
  peer.Receive();
  peer.Reply(std::vector<std::uint8_t>(1500, 7));
  std::vector<std::uint8_t> buffer(1000);
  auto cut = socket->Receive(buffer, 1s);
  ASSERT_EQ(cut.status, Status::Ok);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(buffer[999], 7);

  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(socket->Receive(buffer, 100ms).status, Status::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 90ms);
  EXPECT_EQ(socket->Receive(buffer, 0ms).status, Status::Timeout);
}

TEST(WindowsDatagramSocket, CloseWakesAWaitingReceiveAndEndsSending) {
  Peer peer;
  auto socket = Dial(peer);
  ASSERT_NE(socket, nullptr);
  auto waiting = std::async(std::launch::async, [&] {
    std::vector<std::uint8_t> buffer(100);
    return socket->Receive(buffer, 30s).status;
  });
  std::this_thread::sleep_for(100ms);
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(socket->Close());
  EXPECT_EQ(waiting.get(), Status::Closed);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  EXPECT_EQ(socket->Send(std::vector<std::uint8_t>{1}).GetError().Text(), "use of closed network connection");
  EXPECT_FALSE(socket->Close());  // twice is fine
}

}  // namespace
}  // namespace zelvane::platform
