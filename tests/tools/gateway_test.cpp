/*
 * Exercises the gateway from its user table and address pool up to its engine, batch socket calls
 * and lock. Most engine tests pass datagrams straight to the engine and inspect what it hands to a
 * recording output, so they need no network. Time is a manual clock: work that falls due goes out
 * only when the clock is advanced and OnTick is then called, in that order. Opening a session
 * yields the SID and token that later packets must carry. Real sockets and threads appear only
 * where batching, thread lifetime or locking is the subject.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "address_pool.h"
#include "build_settings.h"
#include "fault_commands.h"
#include "gateway_engine.h"
#include "gateway_io.h"
#include "protocol/encryptor.h"
#include "protocol/handshake.h"
#include "support/file_logger.h"
#include "support/test_support.h"
#include "user_table.h"

namespace zelvane::gateway {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using protocol::ByteBuffer;
using protocol::EncryptionMethod;
using protocol::Packet;
using protocol::PacketType;

TEST(UserTableTest, ReadsEntriesAndMatchesTheCarriedPassword) {
  zelvane::testing::TempDir dir;
  // Mixes what the reader must cope with: a comment, a CRLF ending, a blank line, colons inside a
  // password and a password of 20 characters. Three accounts remain.
  zelvane::testing::WriteFile(dir / "users", "# lab accounts\nalice:secret\r\n\nbob:pa:ss:word\nlong:0123456789abcdefTAIL\n");
  UserTable users;
  // LoadFile returns an error that tests true on failure, so false means success here. Add works
  // the same way below, where true means the entry was refused.
  ASSERT_FALSE(users.LoadFile((dir / "users").string()));
  EXPECT_EQ(users.Size(), 3u);
  EXPECT_TRUE(users.Matches("alice", "secret"));
  EXPECT_FALSE(users.Matches("alice", "secre"));
  // Only the first colon separates name from password.
  EXPECT_TRUE(users.Matches("bob", "pa:ss:word"));
  EXPECT_TRUE(users.Matches("long", "0123456789abcdef")) << "only 16 bytes travel";
  EXPECT_FALSE(users.Matches("carol", ""));
  EXPECT_TRUE(users.Add("nocolon"));
  EXPECT_TRUE(users.Add(":empty-name"));
  zelvane::testing::WriteFile(dir / "bad", "alice:x\nbroken\n");
  // The error names the line at fault: the entry without a colon is the second.
  EXPECT_THAT(users.LoadFile((dir / "bad").string()).Text(), HasSubstr(":2"));
}

TEST(AddressPoolTest, HandsOutHostAddressesAfterTheGatewayAndReusesReleasedOnes) {
  // Any address within the network will do: with a /29 mask, .7 belongs to the block .0 to .7. The
  // first and last are not usable and .1 is the gateway's, which leaves .2 to .6 for clients.
  auto pool = AddressPool::Parse("198.18.0.7/29");
  ASSERT_TRUE(pool.Ok());
  EXPECT_EQ(FormatAddress(pool->Gateway()), "198.18.0.1");
  EXPECT_EQ(FormatAddress(pool->Netmask()), "255.255.255.248");
  std::vector<std::string> handed;
  while (auto address = pool->Allocate()) handed.push_back(FormatAddress(*address));
  EXPECT_EQ(handed, (std::vector<std::string>{"198.18.0.2", "198.18.0.3", "198.18.0.4", "198.18.0.5", "198.18.0.6"}));
  pool->Release(*ParseAddress("198.18.0.4"));
  pool->Release(*ParseAddress("198.18.0.1"));  // the gateway's own: never handed out
  pool->Release(*ParseAddress("198.18.1.4"));  // outside
  // The pool was exhausted above, so of the three releases only .4 counts.
  EXPECT_EQ(pool->Available(), 1u);
  EXPECT_EQ(FormatAddress(*pool->Allocate()), "198.18.0.4");
  // In turn: no prefix length, no room for a client, too wide a network, three octets, an octet
  // above 255, and characters after the number.
  for (const char* bad : {"198.18.0.0", "198.18.0.0/31", "198.18.0.0/7", "10.8.0/24", "198.18.0.256/24", "198.18.0.0/2x"}) {
    EXPECT_FALSE(AddressPool::Parse(bad).Ok()) << bad;
  }
}

TEST(FaultCommandTest, ParsesEveryCommandAndRefusesBadOnes) {
  EXPECT_TRUE(std::get<command::Silent>(*ParseFaultCommand("silent on")).on);
  EXPECT_EQ(std::get<command::Drop>(*ParseFaultCommand("drop 30")).percent, 30);
  EXPECT_EQ(std::get<command::Delay>(*ParseFaultCommand("delay 250")).milliseconds, 250);
  EXPECT_EQ(std::get<command::Garbage>(*ParseFaultCommand("garbage 100000")).count, 100000);
  // Spaces inside the text are kept as typed, while those before it and the final newline are
  // dropped.
  const auto refuse = std::get<command::RefuseNext>(*ParseFaultCommand("refuse 2  user  name invalid\n"));
  EXPECT_EQ(refuse.code, 2);
  EXPECT_EQ(refuse.text, "user  name invalid");
  EXPECT_TRUE(std::get<command::RefuseNext>(*ParseFaultCommand("refuse 9")).text.empty());
  for (const char* line : {"wrong-sid", "bad-signature", "close", "status", "reset"}) {
    EXPECT_TRUE(ParseFaultCommand(line).Ok()) << line;
  }
  // Several of these sit just past a limit: 101 percent, 0 and 100001 garbage packets, and a
  // refusal code of 256, which does not fit in a byte.
  for (const char* line : {"", "silent", "silent maybe", "drop 101", "drop x", "delay -1", "garbage 0",
                           "garbage 100001", "refuse", "refuse 256 x", "close now", "explode"}) {
    EXPECT_FALSE(ParseFaultCommand(line).Ok()) << line;
  }
}

// Records what the engine sends.
// Datagrams to two clients, interleaved and of several sizes: each client gets its own, whole
// and in order, however the output groups them into runs.
TEST(BatchOutputTest, EachPeerGetsItsOwnDatagramsOneByOne) {
  struct Client {
    zelvane::testing::LoopbackUdp socket = zelvane::testing::BindLoopbackUdp();
    PeerAddress address;
    std::vector<ByteBuffer> expected;
  } clients[2];
  for (auto& client : clients) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&client.address.address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(client.socket.port);
    client.address.length = sizeof(sockaddr_in);
    // Everything is sent before anything is read, so the socket has to hold it all. Forcing the
    // size takes privileges; without them the default buffer stays in use.
    const int buffer = 4 << 20;
    ::setsockopt(client.socket.fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  }
  // The runs switch client, change size within one client (100, then 60, then 100 again) and
  // include a long stretch of 40 large datagrams, so grouping must break and resume at the right
  // places.
  const struct {
    std::size_t client, count, size;
  } sends[] = {{0, 5, 100}, {1, 3, 100}, {0, 4, 100}, {0, 1, 60}, {0, 2, 100}, {1, 1, 100}, {1, 40, 1200}, {0, 3, 7}};
  const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sender, 0);
  {
    BatchOutput output(sender, -1);
    std::uint8_t fill = 0;
    for (const auto& send : sends) {
      for (std::size_t i = 0; i < send.count; ++i) {
        // Each datagram is filled with a value of its own. There are 59 of them, so the byte does
        // not wrap, and a swapped or misdirected one shows even among equal sizes.
        ByteBuffer datagram(send.size, fill++);
        output.SendTo(clients[send.client].address, datagram);
        clients[send.client].expected.push_back(std::move(datagram));
      }
    }
    // The output may hold datagrams back to group them, and the reads below do not wait, so they
    // must be flushed first.
    output.Flush();
  }
  for (auto& client : clients) {
    for (std::size_t i = 0; i < client.expected.size(); ++i) {
      ByteBuffer received(65536);
      const ssize_t size = ::recv(client.socket.fd, received.data(), received.size(), MSG_DONTWAIT);
      ASSERT_GT(size, -1) << "datagram " << i << " missing";
      received.resize(static_cast<std::size_t>(size));
      ASSERT_EQ(received, client.expected[i]) << "datagram " << i;
    }
    // With a length of 0, a waiting datagram would return 0 and only an empty queue returns -1, so
    // this catches extra datagrams of any size.
    EXPECT_LT(::recv(client.socket.fd, nullptr, 0, MSG_DONTWAIT), 0) << "more than was sent";
    ::close(client.socket.fd);
  }
  ::close(sender);
}

// Stands in for the network and the TUN device and keeps what it is given in order. It copies the
// bytes because a view may not outlive the call. It has no lock, so it suits tests in which one
// thread at a time runs the engine.
class RecordingOutput final : public EngineOutput {
 public:
  void SendTo(const PeerAddress&, protocol::ByteView datagram) override { sent.emplace_back(datagram.begin(), datagram.end()); }
  void WriteTun(protocol::ByteView ip_packet) override { tun.emplace_back(ip_packet.begin(), ip_packet.end()); }
  // Needs at least one datagram sent that parses as a packet.
  Packet Last() const { return *protocol::ParsePacket(sent.back()); }
  std::vector<ByteBuffer> sent;
  std::vector<ByteBuffer> tun;
};

// Peers differ only in their port, so another port means another client address to the engine.
PeerAddress Peer(std::uint16_t port) {
  PeerAddress peer;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&peer.address);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  v4->sin_addr.s_addr = htonl(0xC0A86402);
  peer.length = sizeof(sockaddr_in);
  return peer;
}

// The order of the members matters: the engine is declared last and so destroyed first, while the
// clock, the output and the log's folder still exist.
struct EngineFixture {
  common::ManualClock clock;
  RecordingOutput output;
  zelvane::testing::TempDir dir;
  std::unique_ptr<GatewayEngine> engine;

  explicit EngineFixture(GatewaySettings settings = {}) {
    // Pool and DNS replace whatever the caller set; its other settings are kept. The gateway takes
    // .1, so the first session gets .2.
    settings.pool = *AddressPool::Parse("198.18.0.0/24");
    settings.dns = *ParseAddress("198.18.0.1");
    UserTable users;
    (void)users.Add("alice:secret");
    engine = std::make_unique<GatewayEngine>(std::move(settings), std::move(users),
                                             zelvane::testing::FileLogger(dir / "gw.log", "info"), clock, output);
  }
  Packet Open(const std::string& user, const std::string& password, EncryptionMethod method = EncryptionMethod::Xor,
              std::uint16_t port = 5000) {
    // The engine answers within this call, so the last datagram is the reply. If it stays silent,
    // the packet returned is an older one.
    engine->OnDatagram(Peer(port), protocol::CreateOpenPacket(user, password, 1400, method)->Bytes());
    return output.Last();
  }
};

TEST(GatewayEngineTest, AcceptsAKnownUserWithSignedSessionParameters) {
  EngineFixture fixture;
  const Packet ack = fixture.Open("alice", "secret");
  ASSERT_EQ(ack.header.type, PacketType::OpenAck);
  EXPECT_TRUE(protocol::HasValidSignature(ack.header, ack.data));
  EXPECT_NE(ack.header.sid, 0);
  const auto result = protocol::ParseOpenAckPacket(ack, nullptr);
  EXPECT_EQ(result->config.at("ip"), "198.18.0.2");
  EXPECT_EQ(result->config.at("netmask"), "255.255.255.0");
  EXPECT_EQ(result->config.at("encrypt"), "1");
  EXPECT_EQ(result->config.count("dns2"), 0u);
  EXPECT_EQ(fixture.engine->SessionCount(), 1u);
  // The same user from another port gets a second session with the next address; the first is not
  // replaced.
  EXPECT_EQ(protocol::ParseOpenAckPacket(fixture.Open("alice", "secret", EncryptionMethod::Xor, 5001), nullptr)
                ->config.at("ip"),
            "198.18.0.3");
}

TEST(GatewayEngineTest, OmittedAttributesAreNotSent) {
  GatewaySettings settings;
  settings.omit = {"netmask", "dns", "mtu"};
  EngineFixture fixture(std::move(settings));
  const auto config = protocol::ParseOpenAckPacket(fixture.Open("alice", "secret"), nullptr)->config;
  // The sum is 0 only if all three are absent.
  EXPECT_EQ(config.count("netmask") + config.count("dns") + config.count("mtu"), 0u);
  EXPECT_EQ(config.count("ip"), 1u);
}

// With threads steered by SID modulo their number, successive sessions take turns on them.
TEST(GatewayEngineTest, SuccessiveSessionsTakeSidsOfSuccessiveResidues) {
  GatewaySettings settings;
  settings.sid_spread = 3;
  EngineFixture fixture(std::move(settings));
  std::vector<int> residues;
  // Seven opens over three residues make two full turns and start a third.
  for (std::uint16_t port = 5000; port < 5007; ++port) {
    const Packet ack = fixture.Open("alice", "secret", EncryptionMethod::Xor, port);
    ASSERT_EQ(ack.header.type, PacketType::OpenAck);
    // The first residue expected is 0, yet the SID itself must not be 0, so it has to be 3 or a
    // higher multiple of 3.
    EXPECT_NE(ack.header.sid, 0);
    residues.push_back(ack.header.sid % 3);
  }
  EXPECT_EQ(residues, (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
}

TEST(GatewayEngineTest, RefusesBadCredentialsAndAnswersTheProbeLate) {
  EngineFixture fixture;
  // A wrong password gives code 2 and an unknown name gives code 1. Neither leaves a session
  // behind.
  EXPECT_EQ(protocol::ParseOpenRejectPacket(fixture.Open("alice", "wrong"))->error_code, 2);
  EXPECT_EQ(protocol::ParseOpenRejectPacket(fixture.Open("mallory", "secret"))->error_code, 1);
  EXPECT_EQ(fixture.engine->SessionCount(), 0u);

  const std::size_t before = fixture.output.sent.size();
  fixture.engine->OnDatagram(Peer(6000), protocol::CreateOpenPacket(std::string(build::kProbeUsername),
                                                                    std::string(build::kProbePassword), 1400,
                                                                    EncryptionMethod::None)->Bytes());
  // The clock has not moved, so this tick must release nothing; the answer goes out once 2 ms have
  // passed and a tick follows.
  fixture.engine->OnTick();
  EXPECT_EQ(fixture.output.sent.size(), before) << "the probe's answer waits 2 ms";
  fixture.clock.Advance(2ms);
  fixture.engine->OnTick();
  ASSERT_EQ(fixture.output.sent.size(), before + 1);
  EXPECT_EQ(fixture.output.Last().header.type, PacketType::OpenReject);
  EXPECT_EQ(fixture.engine->SessionCount(), 0u);
}

TEST(GatewayEngineTest, DropsControlPacketsWithoutAValidSignature) {
  EngineFixture fixture;
  ByteBuffer open = protocol::CreateOpenPacket("alice", "secret", 1400, EncryptionMethod::Xor)->Bytes();
  // Changes one bit after the packet was signed, so it arrives at full length but its signature no
  // longer fits.
  open[8] ^= 1;
  fixture.engine->OnDatagram(Peer(5000), open);
  EXPECT_TRUE(fixture.output.sent.empty());
  // Silence alone could have other causes; the log shows that the signature was the reason.
  EXPECT_THAT(zelvane::testing::ReadFile(fixture.dir / "gw.log"), HasSubstr("invalid signature"));
}

TEST(GatewayEngineTest, CarriesDataBothWaysAndKeepsSessionsAlive) {
  EngineFixture fixture;
  const Packet ack = fixture.Open("alice", "secret");
  const auto sid = ack.header.sid;
  const auto token = ack.header.token;
  // Plays the client's side: built from the same method, name and password as the session, it must
  // understand what the engine sends and be understood by it.
  const auto encryptor = std::move(*protocol::NewEncryptor(EncryptionMethod::Xor, "alice", "secret", nullptr));

  // A 40-byte IPv4 packet: 0x45 is version 4 with a header of five 32-bit words, the total length
  // is at byte 2, the source at 12 and the destination at 16. The rest stays zero.
  ByteBuffer ip(40, 0);
  ip[0] = 0x45;
  protocol::StoreBigEndian16(&ip[2], 40);
  protocol::StoreBigEndian32(&ip[12], *ParseAddress("198.18.0.2"));
  protocol::StoreBigEndian32(&ip[16], *ParseAddress("198.18.0.1"));
  const Packet data = *encryptor->EncryptPacket(protocol::NewPacket(PacketType::DataEncrypted, EncryptionMethod::None,
                                                                    sid, token, ip));
  fixture.engine->OnDatagram(Peer(5000), data.Bytes());
  ASSERT_EQ(fixture.output.tun.size(), 1u);
  EXPECT_EQ(fixture.output.tun[0], ip);

  ByteBuffer spoofed = ip;
  // Encryption, SID and token remain right, so the source address is the only ground for dropping
  // this packet.
  protocol::StoreBigEndian32(&spoofed[12], *ParseAddress("198.18.0.3"));
  fixture.engine->OnDatagram(Peer(5000), encryptor->EncryptPacket(protocol::NewPacket(
      PacketType::DataEncrypted, EncryptionMethod::None, sid, token, spoofed))->Bytes());
  EXPECT_EQ(fixture.output.tun.size(), 1u) << "a foreign source address is dropped";

  ByteBuffer reply = ip;
  // Swaps bytes 12 to 15 with 16 to 19, that is source with destination, which turns the packet
  // into an answer to the client. The engine picks the session by that destination.
  std::swap_ranges(reply.begin() + 12, reply.begin() + 16, reply.begin() + 16);
  fixture.engine->OnTunPacket(reply);
  const Packet down = fixture.output.Last();
  EXPECT_EQ(down.header.type, PacketType::DataEncrypted);
  EXPECT_EQ(encryptor->DecryptPacket(down)->data, reply);

  // The gateway's own keep-alive, then expiry of a silent session.
  fixture.clock.Advance(3s);
  fixture.engine->OnTick();
  EXPECT_EQ(fixture.output.Last().header.type, PacketType::EchoRequest);
  fixture.engine->OnDatagram(Peer(5000), protocol::CreateEchoRequestPacket(sid, token, 0, 0, 0, EncryptionMethod::Xor).Bytes());
  // Without an answer this would still be the gateway's own echo request, which the type check
  // tells apart.
  const Packet echo_answer = fixture.output.Last();
  EXPECT_EQ(echo_answer.header.type, PacketType::EchoResponse);
  EXPECT_TRUE(protocol::HasValidSignature(echo_answer.header, echo_answer.data));
  // The silence counts from the echo request above, the last packet from this client, and not from
  // the opening of the session.
  fixture.clock.Advance(61s);
  fixture.engine->OnTick();
  EXPECT_EQ(fixture.engine->SessionCount(), 0u);
}

// An IPv4 header of a 40-byte packet from `source` to `destination`.
ByteBuffer IpPacket(const char* source, const char* destination) {
  ByteBuffer ip(40, 0);
  ip[0] = 0x45;
  protocol::StoreBigEndian16(&ip[2], 40);
  protocol::StoreBigEndian32(&ip[12], *ParseAddress(source));
  protocol::StoreBigEndian32(&ip[16], *ParseAddress(destination));
  return ip;
}

TEST(GatewayEngineTest, SharedCallsTakeOnlyTheDataOfKnownSessionsFromTheirAddresses) {
  EngineFixture fixture;
  struct Client {
    EncryptionMethod method;
    std::uint16_t port;
    const char* address;
    Packet ack;
    std::unique_ptr<protocol::Encryptor> encryptor;
    ByteBuffer Data(const ByteBuffer& ip, std::uint32_t token_change = 0) const {
      // A session without encryption sends its data under a packet type of its own.
      const auto type = method == EncryptionMethod::None ? PacketType::Data : PacketType::DataEncrypted;
      return encryptor->EncryptPacket(protocol::NewPacket(type, EncryptionMethod::None, ack.header.sid,
                                                          ack.header.token + token_change, ip))->Bytes();
    }
  };
  std::vector<Client> clients;
  // One session per encryption method. The addresses can be written down beforehand because the
  // pool hands them out in order of opening.
  for (const auto& [method, port, address] : {std::tuple{EncryptionMethod::Xor, 5000, "198.18.0.2"},
                                              std::tuple{EncryptionMethod::Aes, 5001, "198.18.0.3"},
                                              std::tuple{EncryptionMethod::None, 5002, "198.18.0.4"}}) {
    const auto port16 = static_cast<std::uint16_t>(port);
    clients.push_back({method, port16, address, fixture.Open("alice", "secret", method, port16),
                       std::move(*protocol::NewEncryptor(method, "alice", "secret", nullptr))});
  }

  for (const Client& client : clients) {
    const ByteBuffer up = IpPacket(client.address, "198.18.0.1");
    const ByteBuffer foreign = IpPacket("198.18.0.9", "198.18.0.1");
    // Takes the last byte off the encrypted datagram. Xor and plain data still yield the first 39
    // of the 40 bytes, which are delivered; AES works on whole 16-byte blocks, so nothing comes
    // out.
    ByteBuffer cut = client.Data(up);
    cut.pop_back();
    const ByteBuffer cut_up(up.begin(), up.end() - 1);
    const bool blocks = client.method == EncryptionMethod::Aes;  // a cut one does not decrypt
    const struct {
      const char* what;
      PeerAddress from;
      ByteBuffer datagram;
      ByteBuffer delivered;  // empty: not taken
    } cases[] = {
        {"data", Peer(client.port), client.Data(up), up},
        {"data from a new address", Peer(7000), client.Data(up), {}},
        {"a wrong token", Peer(client.port), client.Data(up, 1), {}},
        {"a foreign source", Peer(client.port), client.Data(foreign), {}},
        {"an echo", Peer(client.port),
         protocol::CreateEchoRequestPacket(client.ack.header.sid, client.ack.header.token, 0, 0, 0, client.method).Bytes(),
         {}},
        {"a cut datagram", Peer(client.port), cut, blocks ? ByteBuffer() : cut_up},
    };
    for (const auto& c : cases) {
      const std::size_t before = fixture.output.tun.size();
      const bool shared = !c.delivered.empty();
      // False means that the call did not take the datagram and left it for OnDatagram, which
      // needs the lock held alone. The next check makes sure that nothing was written in that
      // case.
      EXPECT_EQ(fixture.engine->OnDataShared(c.from, c.datagram), shared) << c.what << ", method " << int(client.method);
      ASSERT_EQ(fixture.output.tun.size(), before + (shared ? 1 : 0)) << c.what;
      if (shared) {
        EXPECT_EQ(fixture.output.tun.back(), c.delivered) << c.what;
      }
    }
    fixture.engine->OnDatagram(Peer(client.port), client.Data(up));  // the client's address again

    const std::size_t before = fixture.output.sent.size();
    const ByteBuffer down = IpPacket("198.18.0.1", client.address);
    EXPECT_TRUE(fixture.engine->OnTunPacketShared(down));
    ASSERT_EQ(fixture.output.sent.size(), before + 1);
    const ByteBuffer received = client.encryptor->DecryptPacket(fixture.output.Last())->data;
    // 40 bytes are not a whole number of AES blocks, so the decrypted data may be longer than the
    // packet. Only the packet's own length is compared, and min keeps the range valid if too
    // little came back.
    EXPECT_EQ(ByteBuffer(received.begin(), received.begin() + std::min(received.size(), down.size())), down);
    // True means dealt with, not delivered: a packet for an address without a session is dropped
    // here and need not be tried again under the full lock.
    EXPECT_TRUE(fixture.engine->OnTunPacketShared(IpPacket("198.18.0.1", "198.18.0.99"))) << "no session: dropped";
    EXPECT_EQ(fixture.output.sent.size(), before + 1);
  }

  // A fault sends everything through the calls under the lock alone.
  const Client& first = clients[0];
  // The reset at the end of each pass lifts the fault, so each one is shown to close the shared
  // calls by itself.
  for (const FaultCommand& fault : {FaultCommand{command::Drop{100}}, FaultCommand{command::Delay{10}},
                                   FaultCommand{command::Silent{true}}}) {
    fixture.engine->Apply(fault);
    EXPECT_FALSE(fixture.engine->OnDataShared(Peer(first.port), first.Data(IpPacket(first.address, "198.18.0.1"))));
    EXPECT_FALSE(fixture.engine->OnTunPacketShared(IpPacket("198.18.0.1", first.address)));
    fixture.engine->Apply(command::Reset{});
  }

  // Data taken under the shared lock keeps its session alive.
  for (int i = 0; i < 3; ++i) {
    // Three steps make 120 s, far longer than the 61 s of silence that ends a session in the test
    // above. The sessions survive only if each shared call renews their time.
    fixture.clock.Advance(40s);
    for (const Client& client : clients) {
      EXPECT_TRUE(fixture.engine->OnDataShared(Peer(client.port), client.Data(IpPacket(client.address, "198.18.0.1"))));
    }
    fixture.engine->OnTick();
  }
  EXPECT_EQ(fixture.engine->SessionCount(), 3u);
}

// Threads sharing the lock, as the gateway's do, each carrying data both ways for two sessions
// at once (one of them AES, whose cipher contexts serve one caller at a time).
TEST(GatewayEngineTest, ThreadsSharingTheLockCarryEveryPacketIntact) {
  // Threads that share the engine's lock call the output at the same moment, so it needs a mutex
  // of its own around its vectors.
  class LockedOutput final : public EngineOutput {
   public:
    void SendTo(const PeerAddress&, protocol::ByteView datagram) override {
      std::lock_guard lock(mutex);
      sent.emplace_back(datagram.begin(), datagram.end());
    }
    void WriteTun(protocol::ByteView ip_packet) override {
      std::lock_guard lock(mutex);
      tun.emplace_back(ip_packet.begin(), ip_packet.end());
    }
    std::mutex mutex;
    std::vector<ByteBuffer> sent, tun;
  };
  common::ManualClock clock;
  LockedOutput output;
  zelvane::testing::TempDir dir;
  GatewaySettings settings;
  settings.pool = *AddressPool::Parse("198.18.0.0/24");
  UserTable users;
  (void)users.Add("alice:secret");
  GatewayEngine engine(std::move(settings), std::move(users), zelvane::testing::FileLogger(dir / "gw.log", "info"),
                       clock, output);
  struct Client {
    PeerAddress peer;
    ByteBuffer up, down;  // an IP packet each way
    ByteBuffer datagram;  // `up` as the client sends it
    std::unique_ptr<protocol::Encryptor> encryptor;
  };
  std::vector<Client> clients;
  // AES comes first: the check at the end picks client 0 for AES packets and client 1 for the
  // others.
  for (const auto& [method, port, address] : {std::tuple{EncryptionMethod::Aes, 5000, "198.18.0.2"},
                                              std::tuple{EncryptionMethod::Xor, 5001, "198.18.0.3"}}) {
    Client client{Peer(static_cast<std::uint16_t>(port)), IpPacket(address, "198.18.0.1"), IpPacket("198.18.0.1", address),
                  {}, std::move(*protocol::NewEncryptor(method, "alice", "secret", nullptr))};
    engine.OnDatagram(client.peer, protocol::CreateOpenPacket("alice", "secret", 1400, method)->Bytes());
    const Packet ack = *protocol::ParsePacket(output.sent.back());
    client.datagram = client.encryptor->EncryptPacket(protocol::NewPacket(PacketType::DataEncrypted,
                                                                          EncryptionMethod::None, ack.header.sid,
                                                                          ack.header.token, client.up))->Bytes();
    clients.push_back(std::move(client));
  }
  // Drops the answers to the opens, so that only data packets are counted later.
  output.sent.clear();

  constexpr int kThreads = 4, kRounds = 2000;
  EngineLock lock;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        // Taken anew in each round, so the threads keep entering and leaving the lock while others
        // hold it.
        std::shared_lock shared(lock);
        for (const Client& client : clients) {
          EXPECT_TRUE(engine.OnDataShared(client.peer, client.datagram));
          EXPECT_TRUE(engine.OnTunPacketShared(client.down));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // 4 threads of 2000 rounds make 8000, and two clients double that to 16000 packets each way.
  ASSERT_EQ(output.tun.size(), std::size_t{kThreads * kRounds} * clients.size());
  ASSERT_EQ(output.sent.size(), output.tun.size());
  // Counts packets by their content, for both directions together. A damaged packet would land
  // under a key of its own and leave one of the expected counts short of 8000.
  std::map<ByteBuffer, int> arrived;
  for (const ByteBuffer& packet : output.tun) ++arrived[packet];
  for (const ByteBuffer& datagram : output.sent) {
    const Packet packet = *protocol::ParsePacket(datagram);
    const Client& client = clients[packet.header.encrypt == EncryptionMethod::Aes ? 0 : 1];
    const ByteBuffer plain = client.encryptor->DecryptPacket(packet)->data;
    // Cuts off what decryption may add beyond the packet's length, so the key equals the packet as
    // it was sent.
    ++arrived[ByteBuffer(plain.begin(), plain.begin() + std::min(plain.size(), client.down.size()))];
  }
  for (const Client& client : clients) {
    EXPECT_EQ(arrived[client.up], kThreads * kRounds);
    EXPECT_EQ(arrived[client.down], kThreads * kRounds);
  }
}

// Each datagram is received on a thread of its own that then ends, as the gateway's threads do;
// the receive buffers of ended threads must not outlive them (the sanitized run checks the heap).
TEST(ReceiveBatchTest, ThreadsThatEndHandTheirDatagramsToTheEngine) {
  EngineFixture fixture;
  EngineLock lock;
  // Port 0 lets the system choose a free port, which is then read back for the client to send to.
  auto sockets = OpenUdpSockets("127.0.0.1:0", 1);
  ASSERT_TRUE(sockets.Ok()) << sockets.GetError().Text();
  const int gateway_fd = (*sockets)[0].Get();
  sockaddr_in gateway{};
  socklen_t length = sizeof gateway;
  ASSERT_EQ(::getsockname(gateway_fd, reinterpret_cast<sockaddr*>(&gateway), &length), 0);
  const zelvane::testing::LoopbackUdp client = zelvane::testing::BindLoopbackUdp();
  for (int round = 0; round < 3; ++round) {
    const ByteBuffer open = protocol::CreateOpenPacket("alice", "secret", 1400, EncryptionMethod::Xor)->Bytes();
    ASSERT_EQ(::sendto(client.fd, open.data(), open.size(), 0, reinterpret_cast<const sockaddr*>(&gateway), length),
              static_cast<ssize_t>(open.size()));
    const std::size_t before = fixture.output.sent.size();
    int received = 0;
    // The datagram was sent before the thread starts. Joining at once ends the thread in each
    // round and makes its result and the recorded output readable here without a lock.
    std::thread([&] { received = ReceiveBatch(gateway_fd, *fixture.engine, lock); }).join();
    ASSERT_EQ(received, 1) << "round " << round;
    ASSERT_EQ(fixture.output.sent.size(), before + 1) << "round " << round;
    EXPECT_EQ(fixture.output.Last().header.type, PacketType::OpenAck) << "round " << round;
  }
  ::close(client.fd);
}

TEST(EngineLockTest, AThreadWaitingToHoldItAloneGoesBeforeNewSharers) {
  EngineLock lock;
  // Holding a share first forces the other thread to wait, which is the state under test.
  lock.lock_shared();
  std::thread alone([&] {
    std::lock_guard held(lock);
  });
  // Once that thread waits, no one else may share the lock until it has had it.
  bool refused = false;
  // There is no telling when the thread begins to wait, so this tries about once a millisecond, up
  // to 5000 times. A share that is granted is given back at once.
  for (int attempt = 0; attempt < 5000 && !refused; ++attempt) {
    if (!lock.try_lock_shared()) {
      refused = true;
    } else {
      lock.unlock_shared();
      std::this_thread::sleep_for(1ms);
    }
  }
  // The first share must go before the join: the other thread cannot get the lock while it is
  // held, and the join would not return.
  lock.unlock_shared();
  alone.join();
  EXPECT_TRUE(refused);
  // Once the waiting thread has had its turn, sharing is open again.
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
}

TEST(GatewayEngineTest, FaultsChangeWhatGoesOut) {
  EngineFixture fixture;
  const Packet ack = fixture.Open("alice", "secret");
  const std::size_t before = fixture.output.sent.size();

  fixture.engine->Apply(command::WrongSid{});
  EXPECT_NE(fixture.output.Last().header.sid, ack.header.sid);
  fixture.engine->Apply(command::BadSignature{});
  EXPECT_FALSE(protocol::HasValidSignature(fixture.output.Last().header, fixture.output.Last().data));
  fixture.engine->Apply(command::Garbage{4});
  // One packet with a wrong SID, one with a bad signature and four of garbage make 6.
  EXPECT_EQ(fixture.output.sent.size(), before + 6);

  // Many go out in bursts a millisecond apart, each burst small enough for the peer's socket buffer.
  fixture.engine->Apply(command::Garbage{150});
  // The first burst of 64 goes out at once: 6 + 64 = 70. The tick that follows adds nothing
  // because the clock stands still.
  EXPECT_EQ(fixture.output.sent.size(), before + 70);
  fixture.engine->OnTick();
  EXPECT_EQ(fixture.output.sent.size(), before + 70);
  // 86 of the 150 are left: the ticks send 64, then 22, then none, which gives 6 + 150 = 156.
  for (int tick = 0; tick < 3; ++tick) fixture.clock.Advance(1ms), fixture.engine->OnTick();
  EXPECT_EQ(fixture.output.sent.size(), before + 156);
  fixture.engine->Apply(command::Garbage{1000});
  // Only the first 64 of the 1000 went out, 156 + 64 = 220. The reset discards the other 936, so
  // the next tick sends nothing.
  fixture.engine->Apply(command::Reset{});
  fixture.clock.Advance(1ms);
  fixture.engine->OnTick();
  EXPECT_EQ(fixture.output.sent.size(), before + 220);

  fixture.engine->Apply(command::Delay{50});
  fixture.engine->Apply(command::Garbage{1});
  // The delay also holds back injected packets: this one leaves only after 50 ms and a tick.
  EXPECT_EQ(fixture.output.sent.size(), before + 220);
  fixture.clock.Advance(50ms);
  fixture.engine->OnTick();
  EXPECT_EQ(fixture.output.sent.size(), before + 221);
  // Lifts the delay; otherwise the refusal below would not yet be the last datagram sent.
  fixture.engine->Apply(command::Reset{});

  fixture.engine->Apply(command::RefuseNext{9, "token gone"});
  // Name and password are right, so the refusal comes from the command alone. Its text appears
  // after the fixed words for a failed login.
  const auto refused = protocol::ParseOpenRejectPacket(fixture.Open("alice", "secret", EncryptionMethod::Xor, 5001));
  EXPECT_EQ(refused->error_message, "Authentication failed, token gone");

  fixture.engine->Apply(command::Silent{true});
  // No answer is sent, so the packet returned is an old one and is ignored. The count stays at 1,
  // the session opened at the start, which shows that the open was not acted on either.
  fixture.Open("alice", "secret", EncryptionMethod::Xor, 5002);
  EXPECT_EQ(fixture.engine->SessionCount(), 1u);
  fixture.engine->Apply(command::Silent{false});

  fixture.engine->Apply(command::CloseAll{});
  // Only one session is open, so the last datagram is its close packet.
  const Packet close = fixture.output.Last();
  EXPECT_EQ(close.header.type, PacketType::Close);
  EXPECT_TRUE(protocol::HasValidSignature(close.header, close.data));
  EXPECT_EQ(fixture.engine->SessionCount(), 0u);
  EXPECT_THAT(fixture.engine->Apply(command::Status{}), HasSubstr("\"sessions\":[]"));
}

}  // namespace
}  // namespace zelvane::gateway
