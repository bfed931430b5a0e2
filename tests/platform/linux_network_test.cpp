// The Linux adapter and interface layer against the real kernel, each test in a network namespace
// of its own (root only; skipped otherwise).

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "platform/device.h"
#include "platform/network_interface.h"
#include "support/file_logger.h"
#include "support/private_network.h"
#include "support/test_support.h"

namespace zelvane::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using zelvane::testing::Shell;

IpNetwork Net(const char* text) { return *common::ParseIpNetwork(text); }
IpAddress Ip(const char* text) { return *common::ParseIpAddress(text); }

// Each test gets a fresh fixture, and with it a new namespace, directory and log. Member order
// matters: log_ opens its file inside dir_, so dir_ must be declared first.
class LinuxNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !network_.Entered()) GTEST_SKIP() << "needs root to make a network namespace";
    // A new network namespace starts with its loopback interface down.
    Run("ip link set lo up");
  }

  // ASSERT_TRUE returns only from Run itself: a failed command marks the test as failed, but the
  // calling test carries on with its next line.
  static void Run(const std::string& command) {
    const auto result = Shell(command);
    ASSERT_TRUE(result.ok) << command << ": " << result.output;
  }
  // A veth pair whose near end is up with `address`.
  static void Link(const std::string& name, const std::string& address) {
    // The far end, named with a trailing p (wan0 and wan0p), is brought up too, because a veth has
    // no carrier until both ends are up. Interface names are limited to 15 characters, so `name`
    // may have at most 14.
    Run("ip link add " + name + " type veth peer name " + name + "p && ip link set " + name + " up && ip link set " +
        name + "p up && ip addr add " + address + " dev " + name);
  }
  // An unknown name gives 0, which is not a valid interface index, rather than a test failure.
  static int Index(const std::string& name) { return static_cast<int>(::if_nametoindex(name.c_str())); }
  std::string LogText() const { return zelvane::testing::ReadFile(dir_ / "test.log"); }

  zelvane::testing::PrivateNetwork network_;
  zelvane::testing::TempDir dir_;
  common::LoggerPtr log_ = zelvane::testing::FileLogger(dir_ / "test.log");
};

TEST_F(LinuxNetworkTest, PhysicalInterfaceIsTheBestUsableDefaultRoute) {
  // Only loopback exists at this point, so there is no default route to find.
  EXPECT_EQ(GetPhysicalInterfaceInfo(log_).GetError().Text(), "no suitable default route found via API");

  Link("wan0", "192.0.2.2/24");
  Link("wan1", "198.51.100.2/24");
  Run("ip route add default via 192.0.2.1 metric 200 && ip route add default via 198.51.100.1 metric 100");
  // Our own adapter and an interface with only a link-local address carry better routes.
  Run("ip tuntap add ZelvaneTun mode tun && ip link set ZelvaneTun up && ip addr add 198.18.0.2/24 dev ZelvaneTun && "
      "ip route add default via 198.18.0.1 metric 0");
  Link("ll0", "169.254.7.2/16");
  Run("ip route add default via 169.254.7.1 dev ll0 metric 1");

  auto found = GetPhysicalInterfaceInfo(log_);
  ASSERT_TRUE(found) << found.GetError().Text();
  // By metric the candidates are ZelvaneTun (0), ll0 (1), wan1 (100) and wan0 (200). The first two
  // are passed over, so the lowest metric left is wan1's.
  EXPECT_EQ(found->name, "wan1");
  EXPECT_EQ(found->index, Index("wan1"));
  // On Linux the LUID is simply the interface index, which is why the tests below build interfaces
  // from Index().
  EXPECT_EQ(found->luid, static_cast<std::uint64_t>(Index("wan1")));
  EXPECT_EQ(found->gateway, Ip("198.51.100.1"));
  EXPECT_EQ(found->local_ip, Ip("198.51.100.2"));
  EXPECT_THAT(LogText(), HasSubstr("Skipping our own VPN interface to avoid routing loop"));

  Run("ip route del default via 198.51.100.1");
  found = GetPhysicalInterfaceInfo(log_);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "wan0");
}

TEST_F(LinuxNetworkTest, InterfaceToleratesRepeatsAndFlushesItsOwn) {
  Link("wan0", "192.0.2.2/24");
  Link("other0", "203.0.113.2/24");
  auto wan = NewNetworkInterface(static_cast<std::uint64_t>(Index("wan0")), "wan0", log_);

  ASSERT_FALSE(wan->AddIPAddress(Net("192.0.2.9/24")));
  // A repeated address is reported as an error, unlike the repeated route below, which succeeds
  // and is only logged.
  EXPECT_EQ(wan->AddIPAddress(Net("192.0.2.9/24")).Text(), "failed to add IP address 192.0.2.9/24: object already exists");
  ASSERT_FALSE(wan->AddRoute(Net("198.51.100.0/24"), Ip("192.0.2.1"), 5));
  ASSERT_FALSE(wan->AddRoute(Net("198.51.100.0/24"), Ip("192.0.2.1"), 5));
  // An unspecified next hop makes an on-link route: the kernel lists it with scope link and
  // without a via part.
  ASSERT_FALSE(wan->AddRoute(Net("198.51.100.7/32"), Ip("0.0.0.0"), 7));
  const std::string routes = Shell("ip -4 route show dev wan0").output;
  EXPECT_THAT(routes, HasSubstr("198.51.100.0/24 via 192.0.2.1 proto static metric 5"));
  EXPECT_THAT(routes, HasSubstr("198.51.100.7 proto static scope link metric 7"));
  EXPECT_THAT(LogText(), HasSubstr("Route already exists, continuing"));
  EXPECT_EQ(wan->AddRoute(Net("198.51.100.0/24"), Ip("203.0.113.1"), 6).Text().rfind("failed to add route 198.51.100.0/24 via 203.0.113.1: ", 0), 0u);
  // The same prefix and metric through another interface is another route, not a repeat.
  auto other = NewNetworkInterface(static_cast<std::uint64_t>(Index("other0")), "other0", log_);
  ASSERT_FALSE(other->AddRoute(Net("198.51.100.0/24"), Ip("203.0.113.1"), 5));
  EXPECT_THAT(Shell("ip -4 route show dev other0").output, HasSubstr("198.51.100.0/24 via 203.0.113.1 proto static metric 5"));

  // Without a next hop any route to the destination goes; a missing one is no failure.
  ASSERT_FALSE(wan->DeleteRoute(Net("198.51.100.0/24"), Ip("0.0.0.0")));
  ASSERT_FALSE(wan->DeleteRoute(Net("198.51.100.0/24"), Ip("192.0.2.1")));
  EXPECT_THAT(LogText(), HasSubstr("Route not found, continuing"));
  EXPECT_THAT(Shell("ip -4 route show dev wan0").output, Not(HasSubstr("198.51.100.0/24")));

  ASSERT_FALSE(wan->FlushIPAddresses());
  ASSERT_FALSE(wan->FlushRoutes());
  EXPECT_EQ(Shell("ip -4 addr show dev wan0 && ip -4 route show dev wan0").output.find("inet "), std::string::npos);
  EXPECT_EQ(Shell("ip -4 route show dev wan0").output, "");
  // Another interface is untouched.
  EXPECT_THAT(Shell("ip -4 addr show dev other0").output, HasSubstr("203.0.113.2/24"));
}

// An IPv4/UDP packet, checksum filled in (the UDP checksum is optional).
std::vector<std::uint8_t> UdpPacket(const char* from, const char* to, std::uint16_t port, const std::string& payload) {
  // 20 bytes of IPv4 header, 8 of UDP header, then the payload. The vector starts zeroed, so
  // fields not set below, such as the fragment offset and the UDP checksum, stay zero. The 19-byte
  // payload used below gives a total of 47 and a UDP length of 27.
  std::vector<std::uint8_t> packet(28 + payload.size());
  const auto total = static_cast<std::uint16_t>(packet.size());
  // Version 4 and a header of five 32-bit words, so no options; bytes 8 and 9 then take a TTL of
  // 64 and protocol 17, UDP.
  packet[0] = 0x45;
  packet[2] = total >> 8;
  packet[3] = total & 0xff;
  packet[8] = 64;
  packet[9] = 17;
  const auto source = Ip(from).to_v4().to_bytes(), destination = Ip(to).to_v4().to_bytes();
  std::copy(source.begin(), source.end(), packet.begin() + 12);
  std::copy(destination.begin(), destination.end(), packet.begin() + 16);
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += (packet[i] << 8) | packet[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  packet[10] = static_cast<std::uint8_t>(~sum >> 8);
  packet[11] = static_cast<std::uint8_t>(~sum & 0xff);
  packet[20] = 0x30;  // source port 12345
  packet[21] = 0x39;
  // Header fields go out high byte first: port 40000 is 0x9c40, stored as 0x9c, 0x40.
  packet[22] = port >> 8;
  packet[23] = port & 0xff;
  const auto udp_length = static_cast<std::uint16_t>(8 + payload.size());
  packet[24] = udp_length >> 8;
  packet[25] = udp_length & 0xff;
  std::copy(payload.begin(), payload.end(), packet.begin() + 28);
  return packet;
}

TEST_F(LinuxNetworkTest, TunDeviceCarriesPacketsBothWaysAndLeavesNothingBehind) {
  auto made = CreatePlatformDevice(log_);
  ASSERT_TRUE(made);
  auto device = *made;
  std::vector<std::uint8_t> buffer(1400);
  // Creating the device does not bring it up: until Start, both directions fail at once with the
  // same error.
  EXPECT_EQ(device->Read(buffer, 10ms).GetError().Text(), "device is not up");
  EXPECT_EQ(device->Write(buffer).GetError().Text(), "device is not up");

  ASSERT_FALSE(device->Start());
  ASSERT_FALSE(device->Start());
  EXPECT_THAT(LogText(), HasSubstr("TUN device already started"));
  EXPECT_THAT(Shell("ip link show ZelvaneTun").output, HasSubstr("mtu 1420"));
  EXPECT_THAT(Shell("ip link show ZelvaneTun").output, HasSubstr(",UP"));
  // Raises the MTU from the 1420 set at start. The datagram sent below needs this: 1472 bytes of
  // payload plus 28 of headers make exactly 1500, so it travels as one packet.
  ASSERT_FALSE(device->Configure({.mtu = 1500, .addresses = {Net("198.18.0.2/24")}}));
  EXPECT_THAT(Shell("ip link show ZelvaneTun").output, HasSubstr("mtu 1500"));
  EXPECT_THAT(Shell("ip -4 addr show dev ZelvaneTun").output, HasSubstr("inet 198.18.0.2/24"));

  // The host sends a full-size datagram through the adapter; a 1400-byte buffer takes its first 1400 bytes.
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in peer{.sin_family = AF_INET, .sin_port = htons(9)};
  ::inet_pton(AF_INET, "198.18.0.7", &peer.sin_addr);
  const std::string big(1472, 'x');
  ASSERT_EQ(::sendto(sender, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 1472);
  ::close(sender);
  std::size_t got = 0;
  for (int tries = 0; tries < 20; ++tries) {  // skip whatever else the kernel sends (IPv6 router solicitations)
    auto read = device->Read(buffer, 1s);
    ASSERT_TRUE(read) << read.GetError().Text();
    // Picks out the test's own datagram: 0x45 starts an IPv4 header, and byte 19 is the last octet
    // of the destination, 198.18.0.7. A read that timed out returns zero bytes and just uses up
    // one of the twenty tries.
    if (*read > 0 && buffer[0] == 0x45 && buffer[19] == 7) {
      got = *read;
      break;
    }
  }
  EXPECT_EQ(got, 1400u);

  // A packet written to the adapter reaches a socket of the host.
  const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{.sin_family = AF_INET, .sin_port = htons(40000)};
  ::inet_pton(AF_INET, "198.18.0.2", &local.sin_addr);
  // Must be bound before the packet is written, or the kernel would have no socket to deliver it
  // to.
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  const auto packet = UdpPacket("198.18.0.7", "198.18.0.2", 40000, "through the adapter");
  ASSERT_EQ(*device->Write(packet), packet.size());
  ASSERT_FALSE(device->FlushWrites());
  // Bounds the wait to five seconds, so that a lost packet fails the test instead of hanging it.
  timeval wait{.tv_sec = 5};
  ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // Zero-filled and larger than the 19 bytes expected, so the text is terminated for the string
  // comparison below.
  char received[64] = {};
  EXPECT_EQ(::recv(receiver, received, sizeof received, 0), 19);
  EXPECT_STREQ(received, "through the adapter");
  ::close(receiver);

  // A reader waiting for a long time returns as soon as the adapter stops.
  std::promise<std::string> reader_result;
  std::thread reader([&] {
    std::vector<std::uint8_t> own(1500);
    // Packets from the kernel and timeouts are successful reads, so the loop goes on until an
    // error arrives. That error is handed to the test through the promise.
    for (;;) {
      auto read = device->Read(own, 60s);
      if (!read) return reader_result.set_value(read.GetError().Text());
    }
  });
  std::this_thread::sleep_for(100ms);
  const auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_FALSE(device->Stop());
  reader.join();
  // Half of the reader's 60-second timeout: a Read that merely ran out instead of being woken
  // would exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 30s);
  EXPECT_EQ(reader_result.get_future().get(), "device is not up");

  // Not persistent: the adapter is gone with its addresses and routes.
  EXPECT_FALSE(Shell("ip link show ZelvaneTun").ok);
  ASSERT_FALSE(device->Stop());
  EXPECT_THAT(LogText(), HasSubstr("TUN device already stopped"));

  // An adapter that exists already is attached to, not duplicated, and stays when released.
  Run("ip tuntap add ZelvaneTun mode tun");
  // Recreating the adapter would normally give it a new index, so an unchanged one shows that
  // Start attached to the existing adapter.
  const int index = Index("ZelvaneTun");
  ASSERT_FALSE(device->Start());
  ASSERT_FALSE(device->SetAddresses({Net("198.18.0.2/24")}));
  EXPECT_EQ(Index("ZelvaneTun"), index);
  ASSERT_FALSE(device->Stop());
  EXPECT_TRUE(Shell("ip link show ZelvaneTun").ok);
  // This adapter outlives Stop, so the kernel does not drop its address along with it; Stop has to
  // remove the address itself.
  EXPECT_EQ(Shell("ip -4 addr show dev ZelvaneTun").output, "");
}

TEST_F(LinuxNetworkTest, DefaultRouteWinsOverTheHostsWhateverItsMetric) {
  struct Case {
    const char* host_route;  // nothing: the host has no default route
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"default via 192.0.2.1 metric 0",
       {"0.0.0.0/1 via 198.18.0.1 proto static metric 10", "128.0.0.0/1 via 198.18.0.1 proto static metric 10"}},
      {"default via 192.0.2.1 metric 10",
       {"0.0.0.0/1 via 198.18.0.1 proto static metric 10", "128.0.0.0/1 via 198.18.0.1 proto static metric 10"}},
      {"default via 192.0.2.1 metric 100", {"default via 198.18.0.1 proto static metric 10"}},
      {nullptr, {"default via 198.18.0.1 proto static metric 10"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.host_route ? test.host_route : "no host default route");
    // A namespace for each case, so wan0 and ZelvaneTun can be created again and no route carries
    // over.
    zelvane::testing::PrivateNetwork network;
    ASSERT_TRUE(network.Entered());
    Link("wan0", "192.0.2.2/24");
    if (test.host_route) Run(std::string("ip route add ") + test.host_route);
    auto device = *CreatePlatformDevice(log_);
    ASSERT_FALSE(device->Start());
    ASSERT_FALSE(device->SetAddresses({Net("198.18.0.2/24")}));
    ASSERT_FALSE(device->AddRoute(Net("0.0.0.0/0"), Ip("198.18.0.1"), 10));
    // The repeat must succeed and leave the list unchanged, whether the route was written whole or
    // as halves.
    ASSERT_FALSE(device->AddRoute(Net("0.0.0.0/0"), Ip("198.18.0.1"), 10));
    std::vector<std::string> routes;
    std::istringstream listed(Shell("ip -4 route show dev ZelvaneTun").output);
    for (std::string line; std::getline(listed, line);) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (line.find("proto kernel") == std::string::npos) routes.push_back(line);
    }
    EXPECT_EQ(routes, test.expected);
    ASSERT_FALSE(device->DeleteRoute(Net("0.0.0.0/0"), Ip("198.18.0.1")));
    EXPECT_THAT(Shell("ip -4 route show dev ZelvaneTun").output, Not(HasSubstr("198.18.0.1")));
    ASSERT_FALSE(device->Stop());
  }
}

}  // namespace
}  // namespace zelvane::platform
