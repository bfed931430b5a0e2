// The connected UDP socket over loopback: batches both ways, cut datagrams, errors and Close.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "linux/udp_segmentation.h"
#include "platform/datagram_socket.h"
#include "support/private_network.h"
#include "support/test_support.h"

namespace zelvane::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Status = DatagramSocket::ReceiveStatus;

// A plain UDP socket on 127.0.0.1 standing in for the gateway; it answers whoever wrote last.
class Peer {
 public:
  Peer() {
    const auto bound = zelvane::testing::BindLoopbackUdp();
    fd_ = bound.fd;
    port_ = bound.port;
    timeval wait{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const int buffer = 4 << 20;  // a whole test batch fits
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  }
  ~Peer() { ::close(fd_); }
  std::uint16_t Port() const { return port_; }

  std::vector<std::uint8_t> Receive() { return TryReceive().value_or(std::vector<std::uint8_t>()); }
  // Nothing when no datagram came within the wait.
  std::optional<std::vector<std::uint8_t>> TryReceive() {
    std::vector<std::uint8_t> buffer(65536);
    client_length_ = sizeof client_;
    const ssize_t size = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&client_), &client_length_);
    if (size < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(size));
    return buffer;
  }
  void Send(const std::vector<std::uint8_t>& datagram) {
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&client_), client_length_);
  }
  // Equal datagrams (a shorter last) in one send that the kernel cuts, as a gateway may send them.
  bool SendRun(const std::vector<std::vector<std::uint8_t>>& datagrams) {
    std::vector<iovec> parts;
    for (const auto& datagram : datagrams) parts.push_back({const_cast<std::uint8_t*>(datagram.data()), datagram.size()});
    msghdr message{};
    message.msg_name = &client_;
    message.msg_namelen = client_length_;
    message.msg_iov = parts.data();
    message.msg_iovlen = parts.size();
    alignas(cmsghdr) std::uint8_t control[udp_segmentation::kControlSize];
    udp_segmentation::SetSegmentSize(message, control, static_cast<std::uint16_t>(datagrams.front().size()));
    return ::sendmsg(fd_, &message, 0) >= 0;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  sockaddr_storage client_{};
  socklen_t client_length_ = 0;
};

std::vector<std::uint8_t> Datagram(std::size_t size, std::uint8_t fill) { return std::vector<std::uint8_t>(size, fill); }

std::shared_ptr<DatagramSocket> Dial(std::uint16_t port) {
  auto socket = NewDatagramDialer()->Dial(*common::ParseIpAddress("127.0.0.1"), port);
  EXPECT_TRUE(socket) << socket.GetError().Text();
  return socket ? *socket : nullptr;
}

struct Slots {
  explicit Slots(std::size_t count, std::size_t size) : storage(count * size), received(count) {
    for (std::size_t i = 0; i < count; ++i) buffers.push_back(std::span<std::uint8_t>(storage).subspan(i * size, size));
  }
  std::vector<std::uint8_t> storage;
  std::vector<std::span<std::uint8_t>> buffers;
  std::vector<DatagramSocket::Received> received;
};

TEST(DatagramSocketTest, BatchesCarryEveryDatagramInOrderBothWays) {
  Peer peer;
  auto socket = Dial(peer.Port());
  ASSERT_TRUE(socket);

  // More datagrams than one system call takes, each of its own size and contents.
  std::vector<std::vector<std::uint8_t>> outgoing;
  for (std::size_t i = 0; i < 150; ++i) outgoing.push_back(Datagram(20 + i, static_cast<std::uint8_t>(i)));
  const std::vector<std::span<const std::uint8_t>> views(outgoing.begin(), outgoing.end());
  const auto sent = socket->SendBatch(views);
  EXPECT_FALSE(sent.error) << sent.error.Text();
  EXPECT_EQ(sent.sent, outgoing.size());
  for (const auto& expected : outgoing) ASSERT_EQ(peer.Receive(), expected);

  // Queued answers come in one call, a datagram longer than its slot with its real length.
  const std::vector<std::vector<std::uint8_t>> answers = {Datagram(100, 1), Datagram(3000, 2), Datagram(2001, 3),
                                                          Datagram(0, 0), Datagram(7, 4)};
  for (const auto& answer : answers) peer.Send(answer);
  Slots slots(8, 2001);
  const auto batch = socket->ReceiveBatch(slots.buffers, slots.received, 1s);
  ASSERT_EQ(batch.status, Status::Ok) << batch.error.Text();
  ASSERT_EQ(batch.count, answers.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slots.received[i].size, answers[i].size());
    EXPECT_EQ(slots.received[i].truncated, answers[i].size() > 2001);
    const auto kept = std::min<std::size_t>(answers[i].size(), 2001);
    EXPECT_TRUE(std::equal(answers[i].begin(), answers[i].begin() + static_cast<std::ptrdiff_t>(kept),
                           slots.buffers[i].begin()));
  }
  // Nothing left: the wait ends with Timeout.
  EXPECT_EQ(socket->ReceiveBatch(slots.buffers, slots.received, 20ms).status, Status::Timeout);
  EXPECT_EQ(socket->Receive(slots.buffers[0], 0ms).status, Status::Timeout);
}

// Sends `sizes` (datagram i filled with i) in one batch and expects each to arrive whole and alone.
void ExpectEachArrivesAlone(const std::vector<std::size_t>& sizes) {
  Peer peer;
  auto socket = Dial(peer.Port());
  ASSERT_TRUE(socket);
  std::vector<std::vector<std::uint8_t>> outgoing;
  for (std::size_t i = 0; i < sizes.size(); ++i) outgoing.push_back(Datagram(sizes[i], static_cast<std::uint8_t>(i)));
  const std::vector<std::span<const std::uint8_t>> views(outgoing.begin(), outgoing.end());
  const auto sent = socket->SendBatch(views);
  EXPECT_FALSE(sent.error) << sent.error.Text();
  EXPECT_EQ(sent.sent, outgoing.size());
  for (std::size_t i = 0; i < outgoing.size(); ++i) ASSERT_EQ(peer.TryReceive(), outgoing[i]) << "datagram " << i;
}

std::vector<std::size_t> Repeat(std::size_t count, std::size_t size) { return std::vector<std::size_t>(count, size); }
std::vector<std::size_t> Join(std::initializer_list<std::vector<std::size_t>> parts) {
  std::vector<std::size_t> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Equal datagrams go to the kernel as runs it cuts again; the peer must still see them one by one.
TEST(DatagramSocketTest, RunsOfEqualDatagramsArriveOneByOne) {
  const struct {
    const char* name;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"a run with a shorter last", Join({Repeat(10, 1000), {999}, Repeat(3, 1000)})},
      {"a larger datagram starts a run", Join({Repeat(4, 500), {501}, Repeat(4, 501)})},
      {"more than a run may carry", Repeat(150, 100)},
      {"runs that would pass an IP packet's size", Repeat(60, 1400)},
      {"empty datagrams", {0, 0, 10, 10, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEachArrivesAlone(c.sizes);
  }
}

// Where a run cannot be cut (here: its datagrams are larger than the path's MTU, so they must be
// fragmented), the socket sends one by one instead.
TEST(DatagramSocketTest, RunsThePathCannotCutGoOneByOne) {
  zelvane::testing::PrivateNetwork network;
  if (!network.Entered()) GTEST_SKIP() << "needs the right to make a network namespace";
  ASSERT_TRUE(zelvane::testing::Shell("ip link set lo mtu 1280 up").ok);
  ExpectEachArrivesAlone(Join({Repeat(5, 1300), Repeat(3, 100)}));
}

// A run the peer sent in one piece reaches the socket whole and is handed out one datagram per
// slot, over as many calls as the slots take, in order with what came before and after it.
TEST(DatagramSocketTest, AReceivedRunIsHandedOutDatagramByDatagram) {
  Peer peer;
  auto socket = Dial(peer.Port());
  ASSERT_TRUE(socket);
  const auto hello = Datagram(5, 9);
  const std::span<const std::uint8_t> one[] = {hello};
  ASSERT_EQ(socket->SendBatch(one).sent, 1u);
  ASSERT_EQ(peer.Receive(), hello);  // the peer now knows where to answer

  std::vector<std::vector<std::uint8_t>> run;
  for (std::size_t i = 0; i < 20; ++i) run.push_back(Datagram(100, static_cast<std::uint8_t>(i)));
  run.push_back(Datagram(37, 20));
  std::vector<std::vector<std::uint8_t>> expected = {Datagram(3, 1)};
  expected.insert(expected.end(), run.begin(), run.end());
  expected.push_back(Datagram(3000, 2));
  peer.Send(expected.front());
  ASSERT_TRUE(peer.SendRun(run));
  peer.Send(expected.back());

  Slots slots(8, 2001);
  std::vector<std::vector<std::uint8_t>> received;
  while (received.size() < expected.size()) {
    const auto batch = socket->ReceiveBatch(slots.buffers, slots.received, 1s);
    ASSERT_EQ(batch.status, Status::Ok) << "after " << received.size() << " datagrams";
    for (std::size_t i = 0; i < batch.count; ++i) {
      const auto& got = slots.received[i];
      EXPECT_EQ(got.truncated, got.size > 2001);
      const auto kept = slots.buffers[i].first(std::min<std::size_t>(got.size, 2001));
      received.emplace_back(kept.begin(), kept.end());
      if (got.truncated) received.back().resize(got.size, 2);  // the cut datagram's tail, as sent
    }
  }
  EXPECT_EQ(received, expected);
  EXPECT_EQ(socket->Receive(slots.buffers[0], 0ms).status, Status::Timeout);
}

TEST(DatagramSocketTest, ARefusedDatagramEndsTheBatchWithTheSystemsReason) {
  std::uint16_t closed_port;
  {
    Peer gone;
    closed_port = gone.Port();
  }
  auto socket = Dial(closed_port);
  ASSERT_TRUE(socket);
  const auto first = Datagram(10, 1);
  ASSERT_TRUE(socket->Send(first));
  std::this_thread::sleep_for(50ms);  // the port-unreachable answer arrives
  const std::vector<std::span<const std::uint8_t>> views(3, std::span<const std::uint8_t>(first));
  const auto sent = socket->SendBatch(views);
  EXPECT_EQ(sent.sent, 0u);
  EXPECT_THAT(sent.error.Text(), HasSubstr("write udp: Connection refused"));
  // The error is reported once; the datagrams after it still go.
  EXPECT_EQ(socket->SendBatch(std::span(views).subspan(1)).sent, 2u);
}

TEST(DatagramSocketTest, CloseWakesAWaitingBatchAndEndsSending) {
  Peer peer;
  auto socket = Dial(peer.Port());
  ASSERT_TRUE(socket);
  Slots slots(4, 2001);
  auto waiting = std::async(std::launch::async, [&] { return socket->ReceiveBatch(slots.buffers, slots.received, 10s); });
  std::this_thread::sleep_for(50ms);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_FALSE(socket->Close());
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(waiting.get().status, Status::Closed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  const auto datagram = Datagram(10, 1);
  const std::span<const std::uint8_t> one[] = {datagram};
  const auto sent = socket->SendBatch(one);
  EXPECT_EQ(sent.sent, 0u);
  EXPECT_EQ(sent.error.Text(), "use of closed network connection");
}

}  // namespace
}  // namespace zelvane::platform
