/*
 * Exercises the address parser, the own-adapter name check and the two fakes that replace a real
 * device and network interface. Both fakes keep what they are given, so a test drives one through
 * its interface and then compares the stored routes, addresses, calls or packets. Configuration
 * calls return an error that converts to true on failure, hence ASSERT_FALSE for success, while
 * Read and Write return either a byte count or an error. FailNext arms a failure for a named
 * operation, which works again once the count is used up.
 */
#include "fake/fake_device.h"
#include "fake/fake_network_interface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/network_interface.h"

namespace zelvane::platform::fake {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Dereferences the parse result unchecked, so pass only literals known to parse; the same holds
// for Ip.
IpNetwork Net(const char* text) { return *common::ParseIpNetwork(text); }
IpAddress Ip(const char* text) { return *common::ParseIpAddress(text); }

TEST(IpNetworkTest, ParsesFormatsAndMasks) {
  EXPECT_EQ(Net("198.18.0.2/24").ToString(), "198.18.0.2/24");
  EXPECT_EQ(Net("198.18.0.2/24").Network().ToString(), "198.18.0.0/24");
  EXPECT_EQ(Net("0.0.0.0/0").Network().ToString(), "0.0.0.0/0");
  EXPECT_EQ(Net("2001:db8::1/32").Network().ToString(), "2001:db8::/32");
  // One broken rule each: no prefix length, over 32, empty, negative, three octets, over 128 for
  // IPv6, and no address at all.
  for (const char* bad : {"198.18.0.2", "198.18.0.2/33", "198.18.0.2/", "198.18.0.2/-1", "10.8.0/24", "::1/129", "x/8"}) {
    EXPECT_FALSE(common::ParseIpNetwork(bad)) << bad;
  }
  EXPECT_FALSE(common::ParseIpAddress("198.18.0.256"));
}

TEST(OwnAdapterNameTest, RecognisesTheSystemsOwnAdapters) {
  for (const char* name : {"ZelvaneTun", "zelvane-ipsec", "QUELLIX 2", "KorbineTun"}) EXPECT_TRUE(IsOwnAdapterName(name)) << name;
  for (const char* name : {"eth0", "Ethernet 2", "wlan0", "tun0"}) EXPECT_FALSE(IsOwnAdapterName(name)) << name;
}

TEST(FakeDeviceTest, CarriesPacketsAndWakesAReaderWhenStopped) {
  FakeDevice device;
  std::uint8_t buffer[4];
  EXPECT_EQ(device.Read(buffer, 5s).GetError().Text(), "device is not up");
  ASSERT_FALSE(device.Start());
  // A timeout is a success with zero bytes, so a reader must tell it apart from an error.
  EXPECT_EQ(*device.Read(buffer, 1ms), 0u) << "nothing came";
  device.InjectFromHost({1, 2, 3, 4, 5, 6});
  auto read = device.Read(buffer, 5s);
  ASSERT_TRUE(read.Ok());
  EXPECT_EQ(*read, 4u) << "cut to the buffer";

  std::thread reader([&] { EXPECT_EQ(device.Read(buffer, 5s).GetError().Text(), "device is not up"); });
  // Gives the reader time to block in Read, so that Stop has to wake it; a plain timeout would
  // yield zero bytes instead of the expected error.
  std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(device.Stop());
  reader.join();
}

TEST(FakeDeviceTest, RecordsConfigurationAndCanFail) {
  FakeDevice device;
  ASSERT_FALSE(device.Start());
  ASSERT_FALSE(device.Configure({.mtu = 1400, .addresses = {Net("198.18.0.2/24")}}));
  ASSERT_FALSE(device.AddRoute(Net("0.0.0.0/0"), Ip("198.18.0.1"), 10));
  ASSERT_FALSE(device.AddRoute(Net("198.18.0.1/32"), Ip("198.18.0.2"), 1));
  ASSERT_FALSE(device.SetDNS({Ip("8.8.8.8"), Ip("8.8.4.4")}));
  // Without a next hop the destination alone selects the route, which leaves only the default
  // route for the check below.
  ASSERT_FALSE(device.DeleteRoute(Net("198.18.0.1/32"), std::nullopt));
  EXPECT_EQ(device.MTU(), 1400);
  EXPECT_THAT(device.Routes(), ElementsAre(FakeRoute{Net("0.0.0.0/0"), Ip("198.18.0.1"), 10}));
  EXPECT_EQ(device.Calls().at(2), "AddRoute 0.0.0.0/0 via 198.18.0.1 metric 10");
  EXPECT_FALSE(device.IsClean());

  device.FailNext("FlushConfiguration", 1, "flush refused");
  EXPECT_EQ(device.FlushConfiguration().Text(), "flush refused");
  EXPECT_FALSE(device.FlushConfiguration());
  EXPECT_TRUE(device.IsClean());

  device.FailNext("Write", 1, "device busy");
  const std::uint8_t packet[] = {0x45, 0, 0, 20};
  EXPECT_EQ(device.Write(packet).GetError().Text(), "device busy");
  EXPECT_TRUE(device.Write(packet).Ok());
  EXPECT_TRUE(device.Written().empty()) << "held until flushed";
  EXPECT_FALSE(device.FlushWrites());
  // Of the two writes only the second counts, since the failed one stored nothing.
  EXPECT_EQ(device.WaitForWritten(1, 1s).size(), 1u);
}

TEST(FakeNetworkInterfaceTest, ToleratesRepeatsAndMatchesAnyNextHopWhenUnspecified) {
  FakeNetworkInterface eth("eth0", 2);
  ASSERT_FALSE(eth.AddIPAddress(Net("198.51.100.2/24")));
  ASSERT_FALSE(eth.AddIPAddress(Net("198.51.100.2/24")));
  ASSERT_FALSE(eth.AddRoute(Net("203.0.113.7/32"), Ip("198.51.100.1"), 5));
  ASSERT_FALSE(eth.AddRoute(Net("203.0.113.8/32"), Ip("198.51.100.1"), 5));
  ASSERT_FALSE(eth.DeleteRoute(Net("203.0.113.9/32"), Ip("198.51.100.1")));  // missing: still success
  ASSERT_FALSE(eth.DeleteRoute(Net("203.0.113.8/32"), Ip("0.0.0.0")));
  EXPECT_THAT(eth.Addresses(), ElementsAre("198.51.100.2/24"));
  EXPECT_THAT(eth.Routes(), ElementsAre(FakeRoute{Net("203.0.113.7/32"), Ip("198.51.100.1"), 5}));
  eth.FailNext("FlushRoutes", 1, "operation not permitted");
  EXPECT_EQ(eth.FlushRoutes().Text(), "operation not permitted");
  ASSERT_FALSE(eth.FlushRoutes());
  EXPECT_TRUE(eth.Routes().empty());
  EXPECT_EQ(eth.LUID(), 2u);
}

}  // namespace
}  // namespace zelvane::platform::fake
