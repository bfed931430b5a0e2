// The connection manager against a real zelvane-gateway on loopback, with the in-memory adapter.

#include "engine/manager.h"

#include <sstream>

#include "common/detailed_error.h"

#include "core/engine/engine_fixture.h"

namespace zelvane::engine {
namespace {

using namespace std::chrono_literals;
using namespace zelvane::engine::fixture;
using ::testing::HasSubstr;

// A gateway written for the test: it accepts the first OPEN and then sends exactly what the test
// tells it to, so the data path can be driven packet by packet.
class ScriptedGateway {
 public:
  ScriptedGateway() {
    const auto bound = zelvane::testing::BindLoopbackUdp();
    fd_ = bound.fd;
    port_ = bound.port;
    // 100,000 microseconds, so a receive returns at least every 100 ms and Serve() looks at stop_
    // again. Without the limit the join in the destructor could wait forever for a datagram.
    timeval timeout{0, 100'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Started last, because Serve() uses the socket and its timeout at once.
    thread_ = std::thread([this] { Serve(); });
  }
  // The thread is joined before the close, so it never reads from a closed descriptor. After
  // Vanish() the joined thread is the empty one and fd_ is -1, so the socket is not closed twice.
  ~ScriptedGateway() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }
  // Goes to peer_, the sender of the last datagram that parsed, so a test may send only after the
  // client's OPEN has arrived. A successful AuthAndConnect() shows that it has.
  void Send(const protocol::Packet& packet) { SendBytes(packet.Bytes()); }
  void SendBytes(std::span<const std::uint8_t> bytes) {
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
  }
  // The packets of `type` received so far.
  std::vector<protocol::Packet> Received(protocol::PacketType type) {
    std::lock_guard lock(mutex_);
    std::vector<protocol::Packet> matching;
    for (const auto& packet : received_) {
      if (packet.header.type == type) matching.push_back(packet);
    }
    return matching;
  }
  // The types of everything received, in order.
  std::vector<protocol::PacketType> Sequence() {
    std::lock_guard lock(mutex_);
    std::vector<protocol::PacketType> types;
    for (const auto& packet : received_) types.push_back(packet.header.type);
    return types;
  }
  // count is the total since the gateway was created, not since the last call: a test that waits
  // for a second packet passes 2. Gives up after about 3 s.
  bool WaitFor(protocol::PacketType type, std::size_t count) {
    for (int i = 0; i < 300; ++i) {
      if (Received(type).size() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Stops answering and closes the socket, so the client's sends meet "connection refused".
  void Vanish() {
    stop_ = true;
    thread_.join();
    // A joined thread cannot be joined again, and the destructor joins without asking. An empty
    // thread gives it something to join.
    thread_ = std::thread([] {});
    ::close(fd_);
    fd_ = -1;
  }
  // The session ID and token that every OPENACK hands out. Packets a test sends must carry both to
  // belong to the session.
  static constexpr std::uint16_t kSid = 0x1234;
  static constexpr std::uint32_t kToken = 0x55AA55AA;

 private:
  // Takes one datagram at a time, remembers its sender, answers an OPEN and records the packet.
  // Each OPEN is answered with the same session ID and token, which is what lets a test connect to
  // one gateway many times.
  void Serve() {
    std::vector<std::uint8_t> buffer(4096);
    while (!stop_) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t size = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      // A timeout gives -1 and leads back to the check of stop_.
      if (size <= 0) continue;
      auto packet = protocol::ParsePacket(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(size)));
      if (!packet) continue;
      peer_ = from;
      if (packet->header.type == protocol::PacketType::Open) {
        // The encryption method is copied from the OPEN, so the client gets the one it asked for.
        const protocol::PacketHeader header{protocol::PacketType::OpenAck, packet->header.encrypt, kSid, kToken};
        const auto signature = protocol::ComputeSignature(header);
        protocol::ByteBuffer data(signature.begin(), signature.end());
        for (std::uint8_t byte : {4, 6, 198, 18, 0, 2, 7, 6, 255, 255, 255, 0, 6, 6, 198, 18, 0, 1}) data.push_back(byte);
        Send(protocol::Packet{header, data});
      }
      // Recorded after the reply, so a test that finds an OPEN in Received() knows that its
      // OPENACK has been sent. The lock is not held while sending.
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(*packet));
    }
  }

  // Set to -1 once Vanish() has closed the socket.
  int fd_ = -1;
  int port_ = 0;
  sockaddr_in peer_{};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<protocol::Packet> received_;
  std::thread thread_;
};

// Makes a packet that passes for IPv4: 0x45 means version 4 with a 20-byte header, and bytes 2 and
// 3 hold the total length in network order, so 1400 (0x0578) gives 0x05 and 0x78. The remaining
// bytes are fill, which lets a test tell packets apart. The checksum is not computed, and size
// must be at least 4.
std::vector<std::uint8_t> IpPacket(std::size_t size, std::uint8_t fill) {
  std::vector<std::uint8_t> packet(size, fill);
  packet[0] = 0x45;
  packet[2] = static_cast<std::uint8_t>(size >> 8);
  packet[3] = static_cast<std::uint8_t>(size);
  return packet;
}

TEST(ManagerDataPathTest, CarriesPacketsBothWaysAndDropsWhatDoesNotBelong) {
  ScriptedGateway gateway;
  // With a heartbeat of 60 s the manager sends no echo of its own during the test, so the gateway
  // receives only what the test provokes.
  EngineFixture fixture(gateway.Port(), ManagerConfig{.heartbeat_interval = 60s});
  ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0)) << fixture.Log();
  // Made from the same user name and password as the manager's, so the test can encrypt packets
  // for it and decrypt what it sends.
  const auto encryptor = std::move(*protocol::NewEncryptor(protocol::EncryptionMethod::Xor, "alice", "secret", nullptr));
  using protocol::PacketType;
  const auto data_packet = [&](std::vector<std::uint8_t> ip, std::uint16_t sid = ScriptedGateway::kSid) {
    return *encryptor->EncryptPacket(
        protocol::NewPacket(PacketType::DataEncrypted, protocol::EncryptionMethod::None, sid, ScriptedGateway::kToken, ip));
  };

  // Gateway to host: an encrypted packet, one of a foreign session (dropped), and two fragments.
  gateway.Send(data_packet(IpPacket(60, 0xA1)));
  // Encrypted with the right key and carrying the right token; only the session ID differs, so the
  // drop must come from the check of the session.
  gateway.Send(data_packet(IpPacket(60, 0xEE), ScriptedGateway::kSid + 1));
  const auto joined = IpPacket(1400, 0xB2);
  for (int part = 0; part < 2; ++part) {
    // Each body starts with two 32-bit words. The first is 77 in both fragments; the second has
    // the part number in bit 31 and the length shifted left by 7. Part 0 holds bytes 0 to 999 and
    // gives 0x0001F400, part 1 holds the other 400 bytes and gives 0x8000C800.
    protocol::ByteBuffer body(8);
    const std::size_t first = 1000, length = part == 0 ? first : joined.size() - first;
    protocol::StoreBigEndian32(body.data(), 77);
    protocol::StoreBigEndian32(body.data() + 4, (std::uint32_t(part) << 31) | (std::uint32_t(length) << 7));
    body.insert(body.end(), joined.begin() + (part == 0 ? 0 : first), joined.begin() + (part == 0 ? first : joined.size()));
    gateway.Send(protocol::NewPacket(PacketType::IpFragment, protocol::EncryptionMethod::None, ScriptedGateway::kSid,
                                     ScriptedGateway::kToken, body));
  }
  const auto written = fixture.device->WaitForWritten(2, 3s);
  // Four datagrams become two packets on the adapter: the foreign one is missing and the two
  // fragments are joined into one.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], IpPacket(60, 0xA1));
  EXPECT_EQ(written[1], joined);
  EXPECT_THAT(fixture.Log(), HasSubstr(R"("reason":"DATAENCRYPT packet of another session")"));

  // An ECHOREQ of the gateway is answered with its data unchanged.
  const auto echo = protocol::CreateEchoRequestPacket(ScriptedGateway::kSid, ScriptedGateway::kToken, 1, 2, 3,
                                                      protocol::EncryptionMethod::Xor);
  gateway.Send(echo);
  ASSERT_TRUE(gateway.WaitFor(PacketType::EchoResponse, 1));
  EXPECT_EQ(gateway.Received(PacketType::EchoResponse)[0].data, echo.data);

  // Host to gateway: what the adapter reader takes from the host arrives encrypted, one datagram each.
  fixture.device->InjectFromHost(IpPacket(300, 0xC3));
  ASSERT_TRUE(gateway.WaitFor(PacketType::DataEncrypted, 1));
  const auto sent = gateway.Received(PacketType::DataEncrypted)[0];
  EXPECT_EQ(sent.header.sid, ScriptedGateway::kSid);
  EXPECT_EQ(encryptor->DecryptPacket(sent)->data, IpPacket(300, 0xC3));

  // Only IPv4 goes into the session: an IPv6 packet routed into the adapter is dropped.
  auto ipv6 = IpPacket(80, 0xD4);
  // Puts 6 into the version nibble and leaves the other bytes alone, so only the version can be
  // the reason for the drop.
  ipv6[0] = 0x60;
  fixture.device->InjectFromHost(ipv6);
  // Serves as a marker: packets leave in the order they were injected, so when this one arrives as
  // the second, the IPv6 packet before it was not sent.
  fixture.device->InjectFromHost(IpPacket(90, 0xC4));
  ASSERT_TRUE(gateway.WaitFor(PacketType::DataEncrypted, 2));
  EXPECT_EQ(encryptor->DecryptPacket(gateway.Received(PacketType::DataEncrypted)[1])->data, IpPacket(90, 0xC4));
}

// Ten new sessions, each followed by one packet from the host: every packet reaches the gateway,
// in the session that follows, whether it was sent right after a connect while connected or
// between a disconnect and the next connect. A reader of an ended session must neither take one
// and drop it nor send it into the closed session.
TEST(ManagerDataPathTest, NoPacketIsLostAcrossReconnects) {
  using protocol::PacketType;
  struct Case {
    const char* name;
    bool sent_between_sessions;
  };
  for (const Case& test : {Case{"sent right after a connect while connected", false},
                           Case{"sent between a disconnect and the next connect", true}}) {
    SCOPED_TRACE(test.name);
    // Each case gets its own gateway and fixture, so the received counts start at zero.
    ScriptedGateway gateway;
    EngineTimings timings = EngineFixture::FastTimings();
    timings.read_deadline = 3s;  // a reader is surely still waiting in its read when the session ends
    EngineFixture fixture(gateway.Port(), ManagerConfig{.heartbeat_interval = 60s}, timings);
    // This first session carries no packet. It is there so that the first round already has a
    // session to replace or to end.
    ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0)) << fixture.Log();
    constexpr int kSessions = 10;
    for (int i = 1; i <= kSessions; ++i) {
      // The round's number is the fill byte, which later shows whether the packets arrived in
      // order and unchanged.
      const auto packet = IpPacket(100, static_cast<std::uint8_t>(i));
      if (test.sent_between_sessions) {
        ASSERT_FALSE(fixture.manager->Disconnect());
        // No session exists at this moment, so the packet has to stay in the adapter until the
        // reader of the next session takes it.
        fixture.device->InjectFromHost(packet);
        ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0)) << fixture.Log();
      } else {
        // Connects without a disconnect in between, so the manager itself has to end the old
        // session and its reader.
        ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0)) << fixture.Log();
        fixture.device->InjectFromHost(packet);
      }
      // Keeps the rounds apart: the next session begins only after packet i has arrived, so a
      // packet that is late cannot pass for one of the following round.
      ASSERT_TRUE(gateway.WaitFor(PacketType::DataEncrypted, static_cast<std::size_t>(i))) << "packet " << i << " lost";
    }
    const auto encryptor = std::move(*protocol::NewEncryptor(protocol::EncryptionMethod::Xor, "alice", "secret", nullptr));
    const auto sent = gateway.Received(PacketType::DataEncrypted);
    // Exactly ten, so a packet that was sent twice would be noticed as well as one that was lost.
    ASSERT_EQ(sent.size(), std::size_t{kSessions});
    for (int i = 0; i < kSessions; ++i) {
      EXPECT_EQ(encryptor->DecryptPacket(sent[i])->data, IpPacket(100, static_cast<std::uint8_t>(i + 1)));
    }
    // Each one went after the OPEN of the session it was meant for.
    std::string order;
    for (const PacketType type : gateway.Sequence()) {
      // Other types, such as CLOSE, are left out because only the place of the data among the
      // OPENs matters here.
      if (type == PacketType::Open || type == PacketType::DataEncrypted) order += type == PacketType::Open ? 'O' : 'D';
    }
    std::string expected = "O";
    // With ten rounds this makes 11 OPENs and 10 data packets, beginning "OOD". A packet sent into
    // the session before its own would turn an "OD" into "DO".
    for (int i = 0; i < kSessions; ++i) expected += "OD";
    EXPECT_EQ(order, expected);
    ASSERT_FALSE(fixture.manager->Disconnect());
    ASSERT_FALSE(fixture.tun.Shutdown());  // wakes the reader's read at once
  }
}

// The "Dropped malformed datagrams" entries of the log.
std::vector<nlohmann::json> DroppedLines(const EngineFixture& fixture) {
  // The log has one JSON object per line and may still grow while it is read.
  std::vector<nlohmann::json> lines;
  std::istringstream log(fixture.Log());
  for (std::string line; std::getline(log, line);) {
    // With exceptions switched off, a line that is not complete JSON yields a discarded value. The
    // is_object() test skips it and has to come first, because value() throws on anything but an
    // object.
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("message", "") == "Dropped malformed datagrams") lines.push_back(std::move(entry));
  }
  return lines;
}

// Sends `datagram` `count` times in bursts that fit the client's socket buffer, each followed by an
// ECHOREQ of the session: its answer shows that the client has handled the burst.
void SendHandled(ScriptedGateway& gateway, std::span<const std::uint8_t> datagram, int count = 1) {
  using protocol::PacketType;
  for (int sent = 0; sent < count;) {
    // For a count of 1,000 this gives ten bursts of 100, and for the default a single datagram.
    const int burst = std::min(count - sent, 100);
    for (int i = 0; i < burst; ++i) gateway.SendBytes(datagram);
    sent += burst;
    // Read before the request goes out. Earlier requests have been answered already, so answered +
    // 1 is reached only by the answer to this one.
    const std::size_t answered = gateway.Received(PacketType::EchoResponse).size();
    gateway.Send(protocol::CreateEchoRequestPacket(ScriptedGateway::kSid, ScriptedGateway::kToken, 1, 2, 3,
                                                   protocol::EncryptionMethod::Xor));
    // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(gateway.WaitFor(PacketType::EchoResponse, answered + 1));
  }
}

// A session on a clock that only the test moves, with no heartbeat of its own in the way.
struct ManualClockSession {
  // clock and gateway stand before fixture because its initializer uses both.
  common::ManualClock clock;
  ScriptedGateway gateway;
  EngineFixture fixture{gateway.Port(), ManagerConfig{.heartbeat_interval = 60s}, Timings(), &clock};

  static EngineTimings Timings() {
    EngineTimings timings = EngineFixture::FastTimings();
    // The tests move the clock by a few seconds in all, far less than this hour, so no step of
    // theirs looks like a silent gateway.
    timings.heartbeat_timeout = std::chrono::hours(1);
    return timings;
  }
  // The form in which the log names the sender of a datagram: address, colon, port.
  std::string Source(const ScriptedGateway& of) const { return "127.0.0.1:" + std::to_string(of.Port()); }
};

TEST(ManagerDataPathTest, MalformedDatagramsAreLoggedOnceASecondPerSourceWithTheirCount) {
  ManualClockSession session;
  ASSERT_FALSE(session.fixture.manager->AuthAndConnect("", 0)) << session.fixture.Log();
  // Three bytes cannot hold the 8-byte header, so the datagram fails at the first step of parsing.
  const std::vector<std::uint8_t> cut = {0x04, 0x00, 0x12};
  const std::string reason = "packet too short for header: 3 bytes (minimum 8 bytes)";

  // The clock stands still, so all 1,000 fall within the same second. The first is logged at once
  // with a count of 1, and the other 999 are held back.
  SendHandled(session.gateway, cut, 1000);
  auto lines = DroppedLines(session.fixture);
  ASSERT_EQ(lines.size(), 1u) << "1,000 within one second";
  EXPECT_EQ(lines[0]["level"], "WARN");
  EXPECT_EQ(lines[0]["source"], session.Source(session.gateway));
  EXPECT_EQ(lines[0]["reason"], reason);
  EXPECT_EQ(lines[0]["count"], 1);

  // At 999 ms the second is not over and this datagram is held back too, which makes 999 + 1 =
  // 1,000. One millisecond later the next line is due and counts these and itself: 1,001.
  session.clock.Advance(999ms);
  SendHandled(session.gateway, cut);
  EXPECT_EQ(DroppedLines(session.fixture).size(), 1u);
  session.clock.Advance(1ms);
  SendHandled(session.gateway, cut);
  lines = DroppedLines(session.fixture);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["count"], 1001) << "this one and the 1,000 held back since the first line";
  EXPECT_EQ(lines[1]["source"], session.Source(session.gateway));

  // A session with another gateway, within the same second: its source has a line of its own.
  ScriptedGateway other;
  ASSERT_FALSE(session.fixture.manager->AuthAndConnect("127.0.0.1", other.Port())) << session.fixture.Log();
  // The clock has not moved since the last line, so a limit shared by all sources would hold back
  // all ten. With a limit per source the first is logged with a count of 1.
  SendHandled(other, cut, 10);
  lines = DroppedLines(session.fixture);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2]["source"], session.Source(other));
  EXPECT_EQ(lines[2]["count"], 1);

  const std::string log = session.fixture.Log();
  EXPECT_THAT(log, Not(HasSubstr("stacktrace")));
  EXPECT_THAT(log, Not(HasSubstr(R"("level":"ERROR")"))) << "a peer's bytes are no error of ours";
  EXPECT_EQ(session.fixture.manager->GetStatus().status, "connected");
}

TEST(ManagerDataPathTest, EveryKindOfMalformedDatagramIsDroppedWithItsReasonAndTheSessionGoesOn) {
  ManualClockSession session;
  ASSERT_FALSE(session.fixture.manager->AuthAndConnect("", 0)) << session.fixture.Log();
  using protocol::PacketType;
  constexpr auto kSid = ScriptedGateway::kSid;
  constexpr auto kToken = ScriptedGateway::kToken;
  const auto echo = [](std::uint16_t sid) {
    return protocol::CreateEchoRequestPacket(sid, kToken, 1, 2, 3, protocol::EncryptionMethod::Xor);
  };
  // Signs a header of the given type correctly, so the packet of an unknown type is refused for
  // its type and not for its signature.
  const auto signed_packet = [](PacketType type) {
    const protocol::PacketHeader header{type, protocol::EncryptionMethod::Xor, kSid, kToken};
    const auto signature = protocol::ComputeSignature(header);
    return protocol::Packet{header, protocol::ByteBuffer(signature.begin(), signature.end())}.Bytes();
  };
  auto bad_signature = echo(kSid);
  // Flipping all bits of a byte surely changes it, so this signature cannot be right by chance.
  bad_signature.data[0] ^= 0xFF;
  // Each row is a datagram and a part of the reason it must be logged with. A reason that ends in
  // a colon leaves the detail after it open. The first row is one byte over the limit of 2000.
  const struct {
    std::string name;
    std::vector<std::uint8_t> datagram;
    std::string reason;
  } cases[] = {
      {"longer than any packet", std::vector<std::uint8_t>(2001, 0x41), "datagram of 2001 bytes, longer than 2000"},
      {"shorter than a header", {0x04}, "packet too short for header: 1 bytes (minimum 8 bytes)"},
      {"shorter than a signature",
       protocol::NewPacket(PacketType::EchoRequest, protocol::EncryptionMethod::Xor, kSid, kToken, {1, 2, 3}).Bytes(),
       "ECHOREQUEST packet too short for its signature"},
      {"a broken signature", bad_signature.Bytes(), "ECHOREQUEST packet with an invalid signature"},
      {"another session", echo(kSid + 1).Bytes(), "ECHOREQUEST packet of another session"},
      {"an unknown type", signed_packet(static_cast<PacketType>(0x3F)), "packet of an unknown type"},
      {"not encrypted as agreed",
       protocol::NewPacket(PacketType::DataEncrypted, protocol::EncryptionMethod::None, kSid, kToken, {1, 2, 3}).Bytes(),
       "failed to decrypt packet: "},
      {"a cut fragment", protocol::NewPacket(PacketType::IpFragment, protocol::EncryptionMethod::None, kSid, kToken, {1, 2, 3}).Bytes(),
       "failed to parse IPFRAG packet of 3 bytes: "},
  };
  std::size_t logged = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A full second before each row, since they all come from one source: otherwise the limit of
    // one line a second would swallow the line, or the count would include earlier rows.
    session.clock.Advance(1s);
    // The helper waits for an answered ECHOREQ after the datagram, which also shows that the
    // session has survived it.
    SendHandled(session.gateway, test.datagram);
    const auto lines = DroppedLines(session.fixture);
    // One new line per row, so the total runs from 1 to 8.
    ASSERT_EQ(lines.size(), ++logged);
    EXPECT_THAT(lines.back()["reason"].get<std::string>(), HasSubstr(test.reason));
    EXPECT_EQ(lines.back()["count"], 1);
  }
  EXPECT_TRUE(session.fixture.device->Written().empty()) << "nothing reached the host";
  EXPECT_THAT(session.fixture.Log(), Not(HasSubstr(R"("level":"ERROR")")));
  EXPECT_EQ(session.fixture.manager->GetStatus().status, "connected");
}

TEST(ManagerDataPathTest, AVanishedGatewayIsReportedAsConnectionLost) {
  ScriptedGateway gateway;
  EngineFixture fixture(gateway.Port(), ManagerConfig{.heartbeat_interval = 60s});
  ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0));
  gateway.Vanish();
  // The first datagram draws the port-unreachable answer; the socket then reports "connection
  // refused" to whichever of the receive task and the next send meets it first.
  for (int i = 0; i < 50 && fixture.notifier.Reconnects().empty(); ++i) {
    (void)fixture.manager->SendData(IpPacket(100, 1));
    std::this_thread::sleep_for(10ms);
  }
  const auto reconnects = fixture.notifier.Reconnects();
  ASSERT_FALSE(reconnects.empty());
  EXPECT_EQ(reconnects[0].first, "connection_lost");
  // Either direction is accepted because either task may meet the error first. The pattern leaves
  // out the first letter of "connection", so its case does not matter.
  EXPECT_THAT(reconnects[0].second, ::testing::MatchesRegex("network (send|receive) error: .*onnection refused"));
}

TEST(ManagerTest, ConnectsConfiguresTheAdapterAndDisconnectsCleanly) {
  zelvane::testing::TempDir dir;
  Gateway gateway(dir, {"--dns", "198.18.0.1"});
  EngineFixture fixture(gateway.Port());

  ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0)) << fixture.Log();
  const Status status = fixture.manager->GetStatus();
  EXPECT_EQ(status.state, ConnectionState::Data);
  EXPECT_EQ(status.status, "connected");
  EXPECT_EQ(status.config.at("ip"), "198.18.0.2");
  ASSERT_TRUE(status.server.has_value());
  EXPECT_EQ(status.server->server_name, "127.0.0.1");

  EXPECT_THAT(fixture.device->Addresses(), ::testing::ElementsAre(Net("198.18.0.2/24")));
  EXPECT_EQ(fixture.device->MTU(), 1400);
  EXPECT_THAT(fixture.device->Routes(), ::testing::UnorderedElementsAre(FakeRoute{Net("0.0.0.0/0"), Ip("198.18.0.1"), 10},
                                                                      FakeRoute{Net("198.18.0.1/32"), Ip("198.18.0.2"), 1}));
  EXPECT_THAT(fixture.device->DNS(), ::testing::ElementsAre(Ip("198.18.0.1")));
  EXPECT_EQ(fixture.manager->GetInterfaceInfo()->tun_ip, "198.18.0.2");

  ASSERT_FALSE(fixture.manager->Disconnect());
  EXPECT_EQ(fixture.manager->GetStatus().status, "disconnected");
  // Checked without a wait: the adapter has to be clean by the time Disconnect() returns.
  EXPECT_TRUE(fixture.device->IsClean());
  // Tasks may still sit in a read for up to the 100 ms deadline after the disconnect, so their end
  // is polled for.
  EXPECT_TRUE(fixture.WaitForAttemptTasksToEnd()) << ::testing::PrintToString(fixture.RunningAttemptTasks());
  // CLOSE travels as a datagram and another process writes this log, so the line gets about 1 s to
  // appear.
  for (int i = 0; i < 100 && gateway.Log().find("closed by client") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_THAT(gateway.Log(), HasSubstr("closed by client")) << "CLOSE reached the gateway";
  const auto statuses = fixture.notifier.Statuses();
  // Searched for in the whole list, because other changes of state may be reported before and
  // after it.
  EXPECT_TRUE(std::find(statuses.begin(), statuses.end(), std::make_pair(std::string("connected"), std::string("connected"))) !=
              statuses.end());
}

TEST(ManagerTest, ASecondConnectReplacesTheSessionAndFallsBackToPublicDns) {
  zelvane::testing::TempDir dir;
  // Without these three settings the manager has to use its own values, which are checked below: a
  // /32 address, an MTU of 1420 and two public DNS servers.
  Gateway gateway(dir, {"--omit", "netmask,dns,mtu"});
  EngineFixture fixture(gateway.Port());
  ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0));
  // Taken before the second connect, since the status then describes the new session.
  const auto first_sid = fixture.manager->GetStatus().session_id;
  ASSERT_FALSE(fixture.manager->AuthAndConnect("127.0.0.1", gateway.Port()));
  EXPECT_NE(fixture.manager->GetStatus().session_id, first_sid);
  EXPECT_THAT(fixture.device->Addresses(), ::testing::ElementsAre(Net("198.18.0.2/32"))) << "no netmask: /32";
  EXPECT_EQ(fixture.device->MTU(), 1420) << "no MTU: the adapter default";
  EXPECT_THAT(fixture.device->DNS(), ::testing::ElementsAre(Ip("8.8.8.8"), Ip("8.8.4.4")));
  // Only the tasks of the current attempt run.
  std::map<std::string, int> running;
  // Tasks of the first attempt that still ran would bring a name to 2. Nothing waits here, so the
  // second connect has to end them before it returns.
  for (const auto& name : fixture.RunningAttemptTasks()) ++running[name];
  for (const auto& [name, count] : running) EXPECT_EQ(count, 1) << name;
}

TEST(ManagerTest, ARefusalIsReportedAsAnErrorStatusThenClosed) {
  zelvane::testing::TempDir dir;
  Gateway gateway(dir);
  // A password that is not empty is kept by the fixture, which would otherwise put in the right
  // one.
  EngineFixture fixture(gateway.Port(), ManagerConfig{.password = "wrong"});
  const common::Error error = fixture.manager->AuthAndConnect("", 0);
  ASSERT_TRUE(error);
  // The caller gets the whole chain of errors, while the status reported below carries only the
  // gateway's own reason, "Invalid password".
  EXPECT_EQ(error.Text(), "authentication failed: [ERROR] [200] authentication failed: AUTHFAIL(Invalid password)");
  EXPECT_EQ(fixture.manager->GetStatus().status, "disconnected");
  const auto statuses = fixture.notifier.Statuses();
  EXPECT_TRUE(std::find(statuses.begin(), statuses.end(), std::make_pair(std::string("error"), std::string("Invalid password"))) !=
              statuses.end());
  // The error must not be the last report, or the listener would be left without the final state.
  EXPECT_EQ(statuses.back(), std::make_pair(std::string("disconnected"), std::string("disconnected")));
  EXPECT_TRUE(fixture.WaitForAttemptTasksToEnd());
  EXPECT_TRUE(fixture.device->IsClean());
}

TEST(ManagerTest, WithoutAnAnswerTheRequestIsRepeatedThenGivenUp) {
  zelvane::testing::TempDir dir;
  Gateway gateway(dir);
  // Switched on before the first OPEN, so no request of this test is answered.
  gateway.Control("silent on");
  EngineFixture fixture(gateway.Port());
  const auto started = std::chrono::steady_clock::now();
  const common::Error error = fixture.manager->AuthAndConnect("", 0);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(error.Text(), "authentication failed: [ERROR] [200] authentication failed after 3 attempts");
  // The fixture's defaults are 3 attempts at an interval of 300 ms. Each attempt is waited out,
  // the last one too, which makes at least 3 times 300 ms.
  EXPECT_GE(elapsed, 900ms);
  // The pattern runs on into the next key, so it also fixes that pid directly follows message in
  // the line.
  EXPECT_THAT(fixture.Log(), HasSubstr(R"("message":"Authentication retry","pid")"));
  EXPECT_TRUE(fixture.WaitForAttemptTasksToEnd());
}

TEST(ManagerTest, CloseFromTheGatewayEndsTheSession) {
  zelvane::testing::TempDir dir;
  Gateway gateway(dir);
  EngineFixture fixture(gateway.Port());
  ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0));
  gateway.Control("close");
  // The test never calls Disconnect(): the manager has to act on the CLOSE alone, and gets about 2
  // s for it.
  for (int i = 0; i < 200 && fixture.manager->GetStatus().status != "disconnected"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fixture.manager->GetStatus().status, "disconnected");
  EXPECT_TRUE(fixture.device->IsClean());
  EXPECT_TRUE(fixture.WaitForAttemptTasksToEnd());
}

TEST(ManagerTest, GatewayEchoesAreAnsweredSoTheSessionStaysAlive) {
  zelvane::testing::TempDir dir;
  // The gateway asks every 100 ms and forgets a session silent for 700 ms; the manager sends no
  // keep-alive of its own in that time, so only its answers keep the session.
  Gateway gateway(dir, {"--echo-interval-ms", "100", "--session-timeout-ms", "700"});
  EngineFixture fixture(gateway.Port(), ManagerConfig{.heartbeat_interval = 60s});
  ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0));
  // More than twice the 700 ms after which the gateway drops a silent session, so unanswered
  // echoes would have ended it by now.
  std::this_thread::sleep_for(1500ms);
  EXPECT_THAT(gateway.Control("status"), HasSubstr(R"("user":"alice")"));
  // The gateway's echoes count as life for the manager as well, whose own limit is 600 ms of
  // silence.
  EXPECT_TRUE(fixture.notifier.Reconnects().empty());
}

TEST(ManagerTest, SilenceIsReportedOnceAndForgedPacketsDoNotCountAsLife) {
  zelvane::testing::TempDir dir;
  // An echo interval of 100 s keeps the gateway from sending a valid echo during the test.
  Gateway gateway(dir, {"--echo-interval-ms", "100000"});
  EngineFixture fixture(gateway.Port(), ManagerConfig{.heartbeat_interval = 60s});
  ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0));
  // 1.5 s is more than twice the 600 ms limit, so a notice repeated at later checks would show up
  // as a second entry.
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    // Both kinds arrive about every 50 ms. If either of them counted as life, the 600 ms of
    // silence would never be reached.
    gateway.Control("bad-signature");
    gateway.Control("wrong-sid");
    std::this_thread::sleep_for(50ms);
  }
  const auto reconnects = fixture.notifier.Reconnects();
  ASSERT_EQ(reconnects.size(), 1u);
  EXPECT_EQ(reconnects[0].first, "heartbeat_timeout");
  EXPECT_THAT(reconnects[0].second, HasSubstr("heartbeat timeout: no response for "));
  EXPECT_EQ(fixture.manager->GetStatus().status, "connected") << "the notice does not change the state";
  EXPECT_THAT(fixture.Log(), HasSubstr(R"("reason":"ECHOREQUEST packet with an invalid signature")"));
}

TEST(ManagerTest, TrafficCountsIpBytesAndSpeedsCoverTheTimeBetweenUpdates) {
  zelvane::testing::TempDir dir;
  Gateway gateway(dir);
  common::ManualClock clock;
  EngineTimings timings = EngineFixture::FastTimings();
  timings.traffic_stats_interval = std::chrono::hours(1);  // only the test updates the speeds
  EngineFixture fixture(gateway.Port(), {}, timings, &clock);
  // Without a session the data is refused with an error, so the caller learns that it was not
  // sent.
  EXPECT_EQ(fixture.manager->SendData(std::vector<std::uint8_t>(100)).Text(), "not connected");
  ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0));

  fixture.manager->UpdateTrafficSpeed();  // the reference point
  // 992 bytes and the 8-byte header make 1,000 per datagram, so 1,000 datagrams are 1,000,000
  // bytes. Over the 2 s on the manual clock that is 500,000 bytes a second. The fill 0x45 also
  // makes the packet start like IPv4.
  std::vector<std::uint8_t> ip_packet(992, 0x45);
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(fixture.manager->SendData(ip_packet));
  clock.Advance(2s);
  fixture.manager->UpdateTrafficSpeed();
  const TrafficStats stats = fixture.manager->GetTrafficStats();
  EXPECT_EQ(stats.total_upload, 1'000'000) << "IP bytes plus the 8-byte header of each datagram";
  EXPECT_EQ(stats.upload_speed, 500'000);
  ASSERT_FALSE(fixture.manager->Disconnect());
  // The totals belong to the session and go back to zero when it ends.
  EXPECT_EQ(fixture.manager->GetTrafficStats().total_upload, 0);
}

TEST(ManagerTest, StatusBeforeStartAndASecondStart) {
  zelvane::testing::TempDir dir;
  common::LoggerConfig config;
  config.outputs = {common::LogOutput{.type = "file", .path = (dir / "engine.log").string()}};
  auto device = std::make_shared<FakeDevice>();
  TunSubsystem tun([device] { return common::Result<std::shared_ptr<platform::Device>>(device); });
  tun.Initialize(*common::Logger::New(config));
  auto dialer = platform::NewDatagramDialer();
  EngineTimings timings = EngineFixture::FastTimings();
  // Built by hand, because EngineFixture starts the manager in its constructor and this test needs
  // it before the start.
  Manager manager(ManagerDependencies{.log = *common::Logger::New(config), .tun = &tun, .dialer = dialer.get(),
                                      .timings = timings},
                  {});
  const Status before = manager.GetStatus();
  EXPECT_EQ(before.status, "disconnected");
  EXPECT_EQ(before.message, "Not connected");
  EXPECT_EQ(before.state_string, "CLOSED");
  // The missing Start() is what is reported here, not a failure to reach the address.
  EXPECT_EQ(common::GetCode(manager.AuthAndConnect("127.0.0.1", 9)), common::ErrorCode::FailedPrecondition);
  ASSERT_FALSE(manager.Start());
  const common::Error again = manager.Start();
  EXPECT_EQ(common::GetCode(again), common::ErrorCode::AlreadyExists);
  EXPECT_EQ(again.Text(), "[ERROR] [connection] (start) [7] connection manager already started");
}

// Returns the messages of exactly this level, in log order. Parsing throws on a line that is not
// complete JSON, so the log should be at rest when it is read.
std::vector<std::string> MessagesAt(const std::string& log, const std::string& level) {
  std::vector<std::string> messages;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto entry = nlohmann::json::parse(line);
    if (entry["level"] == level) messages.push_back(entry["message"]);
  }
  return messages;
}

// The first connect of a process clears what a previous session might have left; before the
// adapter is up there is nothing to clear, and the only error is the connect's own.
TEST(ManagerTest, AConnectBeforeTheAdapterIsUpLogsNoErrorForTheCleanUp) {
  zelvane::testing::TempDir dir;
  const common::LoggerPtr log = zelvane::testing::FileLogger(dir / "engine.log");
  auto device = std::make_shared<FakeDevice>();
  // A thousand failures are far more than the starts this test lives through, so the adapter stays
  // down throughout.
  device->FailNext("Start", 1000, "adapter busy");
  device->FailNext("FlushConfiguration", 1000, "device is not up");  // the real adapter's answer while down
  TunSubsystem tun([device] { return common::Result<std::shared_ptr<platform::Device>>(device); });
  tun.Initialize(log);
  auto dialer = platform::NewDatagramDialer();
  Manager manager(ManagerDependencies{.log = log, .tun = &tun, .dialer = dialer.get(),
                                      .timings = EngineFixture::FastTimings()},
                  {});
  ASSERT_FALSE(manager.Start());
  EXPECT_EQ(common::GetCode(manager.AuthAndConnect("127.0.0.1", 9)), common::ErrorCode::TunnelError);
  const std::string text = zelvane::testing::ReadFile(dir / "engine.log");
  // Exactly one error is allowed. A failed clean-up would add a second entry and hide the real
  // cause from whoever reads the log.
  EXPECT_THAT(MessagesAt(text, "ERROR"), ::testing::ElementsAre("TUN device not ready")) << text;
  // The call itself must not happen. Calling it and ignoring its failure would also leave the log
  // without an error, and this line tells the two apart.
  EXPECT_THAT(device->Calls(), ::testing::Not(::testing::Contains("FlushConfiguration")));
}

// The service disconnects, then closes the adapter: the reader, woken in its read by the close,
// has been stopped on purpose.
TEST(ManagerDataPathTest, ClosingTheAdapterAfterADisconnectEndsTheReaderWithoutAWarning) {
  zelvane::testing::TempDir dir;
  Gateway gateway(dir);
  EngineTimings timings = EngineFixture::FastTimings();
  timings.read_deadline = 3s;  // the reader is surely still waiting in its read when the adapter closes
  EngineFixture fixture(gateway.Port(), {}, timings);
  ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0)) << fixture.Log();
  ASSERT_FALSE(fixture.manager->Disconnect());
  ASSERT_FALSE(fixture.tun.Shutdown());
  // Waited for first, so that whatever the reader logs as it ends is in the file before the two
  // checks below.
  EXPECT_TRUE(fixture.WaitForAttemptTasksToEnd()) << ::testing::PrintToString(fixture.RunningAttemptTasks());
  EXPECT_THAT(MessagesAt(fixture.Log(), "WARN"), ::testing::Not(::testing::Contains(HasSubstr("reading from TUN"))))
      << fixture.Log();
  EXPECT_THAT(MessagesAt(fixture.Log(), "ERROR"), ::testing::IsEmpty()) << fixture.Log();
}

TEST(ManagerTest, ADisconnectDuringAuthenticationCutsTheAttemptShort) {
  zelvane::testing::TempDir dir;
  Gateway gateway(dir);
  gateway.Control("silent on");
  // Left alone, 30 attempts at 300 ms would take about 9 s. Returning within the 2 s checked below
  // can therefore only be the effect of Disconnect().
  EngineFixture fixture(gateway.Port(), ManagerConfig{.timeout = 10s, .retry_count = 30, .retry_interval = 300ms});
  common::Error outcome;
  std::thread connecting([&] { outcome = fixture.manager->AuthAndConnect("", 0); });
  // Gives the other thread time to get into its handshake, so that the disconnect meets an attempt
  // under way.
  std::this_thread::sleep_for(300ms);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_FALSE(fixture.manager->Disconnect());
  connecting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // outcome was written by the other thread and is read only after the join, so it needs no lock.
  // The text tells a cancelled attempt from one that ran out of tries.
  EXPECT_EQ(outcome.Text(), "authentication failed: authentication cancelled");
  EXPECT_EQ(fixture.manager->GetStatus().status, "disconnected");
  EXPECT_TRUE(fixture.WaitForAttemptTasksToEnd());
  EXPECT_TRUE(fixture.device->IsClean());
}

TEST(ManagerTest, WithTheServiceTimingsASessionStillEndsWithoutLeftovers) {
  zelvane::testing::TempDir dir;
  Gateway gateway(dir);
  // The default EngineTimings and these longer settings replace the fixture's fast ones, so a
  // clean end that depended on 100 ms deadlines would fail here.
  EngineFixture fixture(gateway.Port(), ManagerConfig{.timeout = 30s, .retry_count = 3, .retry_interval = 5s,
                                                      .heartbeat_interval = 2s},
                        EngineTimings{});
  ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0)) << fixture.Log();  // waits for the adapter's 2 s start
  EXPECT_EQ(fixture.manager->GetStatus().status, "connected");
  ASSERT_FALSE(fixture.manager->Disconnect());
  EXPECT_TRUE(fixture.WaitForAttemptTasksToEnd()) << "every task ends within its 1 s read deadline";
  EXPECT_TRUE(fixture.device->IsClean());
}

TEST(ManagerTest, LoginProbeReportsTheGatewaysAnswerWithoutTouchingTheSession) {
  zelvane::testing::TempDir dir;
  Gateway gateway(dir);
  EngineFixture fixture(gateway.Port());
  auto accepted = fixture.manager->Authenticate("alice", "secret", "127.0.0.1", gateway.Port());
  ASSERT_TRUE(accepted.Ok()) << accepted.GetError().Text();
  EXPECT_TRUE(accepted->success);
  EXPECT_EQ(accepted->config.at("ip"), "198.18.0.2");
  auto refused = fixture.manager->Authenticate("alice", "nope", "127.0.0.1", gateway.Port());
  // A refusal is a valid result of the probe: the call succeeds, and the result carries success as
  // false together with the gateway's error code.
  ASSERT_TRUE(refused.Ok());
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->error_code, 2);
  // Init is the state of a manager that has not connected yet, so neither probe has moved it.
  EXPECT_EQ(fixture.manager->GetStatus().state, ConnectionState::Init);
  EXPECT_TRUE(fixture.device->IsClean());
}

// Where the session stands when the machine wakes, and whether the UI is told to reconnect.
struct ResumeCase {
  const char* name;
  const char* phase;  // "idle", "connected", "connecting" or "ended"
  bool reconnect;
};

// Each row brings a fresh manager into one phase, wakes the machine through the fake watcher and
// compares the reports.
class ManagerResumeTest : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ManagerResumeTest, AResumeAsksForAReconnectOnlyWhileASessionIsUpOrConnecting) {
  const ResumeCase& row = GetParam();
  zelvane::testing::TempDir dir;
  Gateway gateway(dir);
  const std::string phase = row.phase;
  // A port nobody answers on keeps the attempt in its handshake.
  EngineFixture fixture(phase == "connecting" ? FreeUdpPort() : gateway.Port());
  ASSERT_TRUE(fixture.resume_watcher.Started()) << "the manager subscribes when it starts";
  // Declared after the fixture and therefore destroyed first: its destructor joins, so the connect
  // has returned before the manager goes away, even if an assertion ends the test early.
  std::jthread connecting;
  if (phase == "connected" || phase == "ended") {
    ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0));
  }
  // This phase connects first and then disconnects, which sets it apart from "idle", where no
  // session has existed.
  if (phase == "ended") {
    ASSERT_FALSE(fixture.manager->Disconnect());
  }
  if (phase == "connecting") {
    connecting = std::jthread([&fixture] { (void)fixture.manager->AuthAndConnect("", 0); });
    // A fresh manager says "connecting" too; the attempt is under way once it authenticates.
    for (int i = 0; i < 500 && fixture.manager->GetStatus().state != ConnectionState::Auth; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    // The loop above also ends after about 2.5 s without success, so the state is checked before
    // the resume is fired.
    ASSERT_EQ(fixture.manager->GetStatus().state, ConnectionState::Auth);
  }
  const std::string before = fixture.manager->GetStatus().status;

  ASSERT_TRUE(fixture.resume_watcher.Fire());

  // Read without polling: the notice has to be given before Fire() returns.
  const auto reconnects = fixture.notifier.Reconnects();
  if (row.reconnect) {
    ASSERT_EQ(reconnects.size(), 1u) << "reported at once, on the watcher's call";
    EXPECT_EQ(reconnects[0].first, "system_resumed");
    EXPECT_THAT(reconnects[0].second, HasSubstr("resumed from sleep"));
  } else {
    EXPECT_TRUE(reconnects.empty());
  }
  EXPECT_EQ(fixture.manager->GetStatus().status, before) << "the UI's reconnect ends the session, not the notice";
  // Cuts the handshake short, so the join at the end of the test does not wait for the remaining
  // attempts.
  if (phase == "connecting") fixture.manager->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Phases, ManagerResumeTest,
                         ::testing::Values(ResumeCase{"Idle", "idle", false}, ResumeCase{"Connected", "connected", true},
                                           ResumeCase{"Connecting", "connecting", true},
                                           ResumeCase{"AfterDisconnect", "ended", false}),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

TEST(ManagerTest, AResumeWithNoUiAttachedEndsTheSessionAndNoNoticeFollowsTheManager) {
  zelvane::testing::TempDir dir;
  Gateway gateway(dir);
  auto fixture = std::make_unique<EngineFixture>(gateway.Port());
  ASSERT_FALSE(fixture->manager->AuthAndConnect("", 0));
  // Without a notifier nobody could act on a request to reconnect, so the manager has to end the
  // session itself.
  fixture->manager->SetStatusNotifier(nullptr);
  ASSERT_TRUE(fixture->resume_watcher.Fire());
  // The session may end after Fire() has returned, so this waits for up to about 3 s.
  for (int i = 0; i < 300 && fixture->manager->GetStatus().status != "disconnected"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fixture->manager->GetStatus().status, "disconnected");
  EXPECT_TRUE(fixture->device->IsClean());
  EXPECT_THAT(fixture->Log(), HasSubstr("the system resumed from sleep"));
  EXPECT_TRUE(fixture->WaitForAttemptTasksToEnd());

  // Destroys the manager alone, so that the watcher is still there to be asked. The fixture's
  // destructor then finds no manager and has nothing left to end.
  fixture->manager.reset();
  EXPECT_FALSE(fixture->resume_watcher.Started()) << "the manager unsubscribes before it is gone";
}

}  // namespace
}  // namespace zelvane::engine
