/*
 * Feeds hand-made routing tables to ChoosePhysicalInterface and checks which interface it picks,
 * without touching the machine's real network. Host stands in for the system: its Lookup turns the
 * index in a route into an interface. The first test covers the choice itself, the second the
 * details reported for the chosen interface.
 */
#include "directory/physical_interface_choice.h"

#include <gtest/gtest.h>

#include <map>

#include "support/file_logger.h"
#include "support/test_support.h"

namespace zelvane::directory {
namespace {

// Dereferences the parse result unchecked, so pass only literals that parse.
common::IpNetwork Net(const char* text) { return *common::ParseIpNetwork(text); }
common::IpAddress Ip(const char* text) { return *common::ParseIpAddress(text); }

struct Host {
  std::map<int, HostInterface> interfaces;
  // The returned function keeps a pointer to this Host, which must outlive it. An index not in the
  // map, such as 99, gives nothing.
  InterfaceLookup Lookup() const {
    return [this](int index) -> std::optional<HostInterface> {
      auto found = interfaces.find(index);
      if (found == interfaces.end()) return std::nullopt;
      return found->second;
    };
  }
};

// Interfaces 2 and 3 are ordinary ones; 4, 5 and 6 each serve a special case: the own adapter, a
// link-local address only, and a missing interface metric.
Host StandardHost() {
  Host host;
  host.interfaces[2] = {2, "eth0", 2, {Ip("fe80::1"), Ip("192.0.2.20")}, 0};
  host.interfaces[3] = {3, "wlan0", 3, {Ip("203.0.113.5")}, 0};
  host.interfaces[4] = {4, "ZelvaneTun", 4, {Ip("198.18.0.2")}, 0};
  host.interfaces[5] = {5, "usb0", 5, {Ip("169.254.3.4")}, 0};
  host.interfaces[6] = {6, "eth1", 6, {Ip("198.51.100.9")}, std::nullopt};
  return host;
}

TEST(PhysicalInterfaceChoiceTest, PicksTheBestUsableDefaultRoute) {
  zelvane::testing::TempDir dir;
  const auto log = zelvane::testing::FileLogger(dir / "choice.log");
  const Host host = StandardHost();
  struct Case {
    const char* name;
    std::vector<RouteEntry> routes;
    std::optional<std::string> chosen;  // interface name; nothing = no route
  };
  // A route reads: destination, next hop, metric, interface index. Routes meant to be skipped have
  // metric 0, so they would win if they were not. In the missing-metric case eth1 counts as 5 + 0
  // and beats wlan0 with 10 + 0.
  const std::vector<Case> cases = {
      {"lower metric wins", {{Net("0.0.0.0/0"), Ip("192.0.2.1"), 600, 2}, {Net("0.0.0.0/0"), Ip("203.0.113.1"), 100, 3}}, "wlan0"},
      {"tie keeps the first", {{Net("0.0.0.0/0"), Ip("192.0.2.1"), 100, 2}, {Net("0.0.0.0/0"), Ip("203.0.113.1"), 100, 3}}, "eth0"},
      {"own adapter skipped", {{Net("0.0.0.0/0"), Ip("198.18.0.1"), 0, 4}, {Net("0.0.0.0/0"), Ip("192.0.2.1"), 600, 2}}, "eth0"},
      {"link-local only skipped", {{Net("0.0.0.0/0"), Ip("169.254.3.1"), 0, 5}, {Net("0.0.0.0/0"), Ip("203.0.113.1"), 50, 3}}, "wlan0"},
      {"no next hop or loopback skipped",
       {{Net("0.0.0.0/0"), Ip("0.0.0.0"), 0, 2}, {Net("0.0.0.0/0"), Ip("127.0.0.1"), 0, 2}, {Net("0.0.0.0/0"), Ip("203.0.113.1"), 9, 3}},
       "wlan0"},
      {"not a default route", {{Net("203.0.113.0/24"), Ip("192.0.2.1"), 0, 2}, {Net("0.0.0.0/0"), Ip("203.0.113.1"), 9, 3}}, "wlan0"},
      {"unknown interface skipped", {{Net("0.0.0.0/0"), Ip("192.0.2.1"), 0, 99}, {Net("0.0.0.0/0"), Ip("203.0.113.1"), 9, 3}}, "wlan0"},
      {"unreadable interface metric counts as 0", {{Net("0.0.0.0/0"), Ip("203.0.113.1"), 10, 3}, {Net("0.0.0.0/0"), Ip("198.51.100.1"), 5, 6}}, "eth1"},
      {"nothing usable", {{Net("0.0.0.0/0"), Ip("198.18.0.1"), 0, 4}, {Net("0.0.0.0/0"), Ip("169.254.3.1"), 0, 5}}, std::nullopt},
      {"empty table", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto chosen = ChoosePhysicalInterface(c.routes, host.Lookup(), log);
    if (!c.chosen) {
      ASSERT_FALSE(chosen.Ok()) << c.name;
      // An empty table and one without a usable route must give the same message.
      EXPECT_EQ(chosen.GetError().Text(), "no suitable default route found via API") << c.name;
      continue;
    }
    ASSERT_TRUE(chosen.Ok()) << c.name;
    EXPECT_EQ(chosen->name, *c.chosen) << c.name;
  }
}

TEST(PhysicalInterfaceChoiceTest, ReportsGatewayAndFirstUsableAddress) {
  zelvane::testing::TempDir dir;
  const Host host = StandardHost();
  const std::vector<RouteEntry> routes = {{Net("0.0.0.0/0"), Ip("192.0.2.1"), 100, 2}};
  auto chosen = ChoosePhysicalInterface(routes, host.Lookup(), zelvane::testing::FileLogger(dir / "choice.log"));
  ASSERT_TRUE(chosen.Ok());
  EXPECT_EQ(chosen->index, 2);
  EXPECT_EQ(chosen->luid, 2u);
  EXPECT_EQ(chosen->gateway, Ip("192.0.2.1"));
  EXPECT_EQ(chosen->local_ip, Ip("192.0.2.20")) << "the IPv6 link-local address is passed over";
}

}  // namespace
}  // namespace zelvane::directory
