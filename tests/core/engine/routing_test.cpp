// Routing modes: the routes each mode installs and removes with a real session, and a change of
// mode applied live.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/engine/engine_fixture.h"
#include "engine/custom_routes.h"

namespace zelvane::engine {
namespace {

using namespace std::chrono_literals;
using namespace zelvane::engine::fixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The parser returns networks in the order they were typed, while the normaliser returns one
// sorted string, which lets two lists be compared for equality whatever their order.
TEST(CustomRoutesTest, ParsesAndNormalises) {
  const auto log = zelvane::testing::FileLogger(zelvane::testing::TempDir() / "routes.log");
  struct Case {
    const char* text;
    std::vector<std::string> routes;
  };
  const Case cases[] = {
      {"198.51.100.0/24, 192.0.2.7, fe80::/10, abc", {"198.51.100.0/24", "192.0.2.7/32"}},
      {"198.51.100.7/24", {"198.51.100.0/24"}},  // host bits cleared: a route names a network
      {" , ,203.0.113.0/24 ,", {"203.0.113.0/24"}},
      {"", {}},
      {"2001:db8::1, 300.1.1.1, 203.0.113.0/33", {}},
  };
  for (const Case& test : cases) {
    std::vector<std::string> parsed;
    for (const auto& network : ParseCustomRoutes(test.text, log)) parsed.push_back(network.ToString());
    EXPECT_EQ(parsed, test.routes) << test.text;
  }
  EXPECT_EQ(NormalizeCustomRoutes("203.0.113.0/24, 198.51.100.0/24"), NormalizeCustomRoutes("198.51.100.0/24,203.0.113.0/24"));
  EXPECT_EQ(NormalizeCustomRoutes(" 198.51.100.0/24 ,203.0.113.0/24, 192.0.2.7, fe80::/10, abc"),
            "192.0.2.7/32,198.51.100.0/24,203.0.113.0/24");
  // Adding one host to the list is a change.
  EXPECT_NE(NormalizeCustomRoutes("203.0.113.0/24"), NormalizeCustomRoutes("203.0.113.0/24, 192.0.2.7"));
}

// Serves whatever a test puts in the public field. Rules count as present when either list has an
// entry; the third field, "v7" in the fixture, plays no part in that.
class FakeIpFilter final : public IpFilterProvider {
 public:
  IpFilterRules rules;
  IpFilterRules GetCurrentRules() const override { return rules; }
  bool HasRules() const override { return !rules.inclusive.empty() || !rules.exclusive.empty(); }
};

// The adapter's routes other than the host route to the tunnel gateway, which every mode has.
std::set<FakeRoute> ModeRoutes(const FakeDevice& device) {
  auto routes = device.Routes();
  // The erase matches network, next hop and metric together, and does nothing when no such route
  // exists. A missing host route is therefore not noticed here; what the function returns is only
  // the part that depends on the mode.
  routes.erase(FakeRoute{Net("198.18.0.1/32"), Ip("198.18.0.2"), 1});
  return routes;
}

// Members are built from top to bottom and destroyed in reverse, so the gateway has to stand above
// the engine, which needs its port. No physical gateway is set here: a test that expects exclusive
// routes must set one itself before connecting.
struct RoutingFixture {
  zelvane::testing::TempDir dir;
  Gateway gateway{dir};
  FakeIpFilter filter;  // outlives the manager, which uses it until its last disconnect
  EngineFixture engine{gateway.Port()};

  RoutingFixture() {
    filter.rules = {{"198.19.20.0/24", "not-a-network", "198.19.40.0/24"}, {"198.19.20.128/25"}, "v7"};
    // The manager gets a pointer to the filter, so a test can still replace the rules after this
    // call, as long as it does so before connecting.
    engine.manager->SetIpFilterProvider(&filter);
  }
};

TEST(RoutingTest, EachModeInstallsItsRoutesAndTheTeardownRemovesThem) {
  struct Case {
    const char* mode;
    const char* custom;
    bool rules;
    bool physical;
    std::set<FakeRoute> tunnel;
    std::set<std::string> exclusive;
    // Defaults to empty, so a row that leaves it out asserts that IPv6 is not blocked.
    std::set<std::string> blocking = {};
  };
  // Together the two halves cover the whole IPv6 address space, and each is more specific than a
  // ::/0 default route, so they win over it without replacing it.
  const std::set<std::string> ipv6{"::/1", "8000::/1"};
  const FakeRoute everything{Net("0.0.0.0/0"), Ip("198.18.0.1"), 10};
  const FakeRoute filter_a{Net("198.19.20.0/24"), Ip("198.18.0.1"), 10}, filter_b{Net("198.19.40.0/24"), Ip("198.18.0.1"), 10};
  // Mode "all" ignores the filter rules. Mode "ipfilter" without rules falls back to the default
  // route, but without blocking IPv6. Mode "custom" adds its list to the filter rules, if there
  // are any, and with neither it installs nothing. An unknown mode is accepted and installs
  // nothing either.
  const Case cases[] = {
      {"all", "", true, true, {everything}, {}, ipv6},
      {"ipfilter", "", true, true, {filter_a, filter_b}, {"198.19.20.128/25 via 192.0.2.1"}},
      // Without the physical gateway the exclusive rules cannot be placed; the inclusive ones still are.
      {"ipfilter", "", true, false, {filter_a, filter_b}, {}},
      {"ipfilter", "", false, true, {everything}, {}},
      {"custom", "198.19.30.0/24, 192.0.2.7, fe80::/10, abc", false, true,
       {{Net("198.19.30.0/24"), Ip("198.18.0.1"), 10}, {Net("192.0.2.7/32"), Ip("198.18.0.1"), 10}}, {}},
      {"custom", "198.19.30.0/24", true, true, {filter_a, filter_b, {Net("198.19.30.0/24"), Ip("198.18.0.1"), 10}},
       {"198.19.20.128/25 via 192.0.2.1"}},
      {"custom", "", false, true, {}, {}},
      {"unknown", "", true, true, {}, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.mode) + " [" + test.custom + "] rules=" + std::to_string(test.rules) +
                 " physical=" + std::to_string(test.physical));
    // A fresh fixture for each row keeps routes and settings of one case out of the next.
    RoutingFixture fixture;
    if (!test.rules) fixture.filter.rules = {};
    if (test.physical) fixture.engine.directory.SetPhysicalGateway("192.0.2.1");
    ASSERT_FALSE(fixture.engine.manager->SetRoutingSettings(test.mode, test.custom));
    ASSERT_FALSE(fixture.engine.manager->AuthAndConnect("", 0)) << fixture.engine.Log();
    EXPECT_EQ(ModeRoutes(*fixture.engine.device), test.tunnel);
    EXPECT_EQ(fixture.engine.directory.ExclusiveRoutes(), test.exclusive);
    EXPECT_EQ(fixture.engine.device->BlockingRoutes(), test.blocking);
    ASSERT_FALSE(fixture.engine.manager->Disconnect());
    EXPECT_TRUE(fixture.engine.device->IsClean());
    // Exclusive routes are recorded by the directory and not by the device, so a clean device
    // alone would not show that they were removed.
    EXPECT_THAT(fixture.engine.directory.ExclusiveRoutes(), IsEmpty());
  }
}

// The fixture has no physical gateway here, so a single connect meets both problems: the invalid
// inclusive entry, reported by its zero-based index 1, and the exclusive rule that has nowhere to
// go.
TEST(RoutingTest, AnUnparsableRuleIsCountedAndLoggedWithoutFailingTheSession) {
  RoutingFixture fixture;
  ASSERT_FALSE(fixture.engine.manager->SetRoutingSettings("ipfilter", ""));
  ASSERT_FALSE(fixture.engine.manager->AuthAndConnect("", 0));
  EXPECT_EQ(fixture.engine.manager->GetStatus().status, "connected");
  EXPECT_THAT(fixture.engine.Log(), HasSubstr("Some IP filter routes failed to apply"));
  EXPECT_THAT(fixture.engine.Log(), HasSubstr("inclusive[1]: invalid CIDR not-a-network"));
  EXPECT_THAT(fixture.engine.Log(), HasSubstr("Physical gateway not available, skipping exclusive rules"));
}

// A host that refuses the IPv6 blocking routes keeps its session with the tunnel's DNS.
TEST(RoutingTest, ABlockOfIPv6ThatFailsLeavesTheSessionAndItsDns) {
  RoutingFixture fixture;
  ASSERT_FALSE(fixture.engine.manager->SetRoutingSettings("all", ""));
  // Has to be armed before the connect, since that is when the blocking routes are added; storing
  // the mode beforehand does not touch the device.
  fixture.engine.device->FailNext("AddBlockingRoute", 1, "no IPv6 on this interface");
  ASSERT_FALSE(fixture.engine.manager->AuthAndConnect("", 0));
  EXPECT_EQ(fixture.engine.manager->GetStatus().status, "connected");
  EXPECT_THAT(fixture.engine.device->DNS(), ::testing::Not(IsEmpty()));
  EXPECT_THAT(fixture.engine.Log(), HasSubstr("Failed to block IPv6 outside the tunnel"));
  ASSERT_FALSE(fixture.engine.manager->Disconnect());
  EXPECT_TRUE(fixture.engine.device->IsClean());
}

TEST(RoutingTest, AChangeIsAppliedToALiveSessionAndOnlyStoredWithoutOne) {
  RoutingFixture fixture;
  auto& manager = *fixture.engine.manager;
  fixture.engine.directory.SetPhysicalGateway("192.0.2.1");

  // Disconnected: only stored.
  ASSERT_FALSE(manager.SetRoutingSettings("custom", "203.0.113.0/24, 198.51.100.0/24"));
  EXPECT_EQ(manager.GetRoutingSettings().mode, "custom");
  // Checks the unfiltered routes: without a session even the host route to the tunnel gateway is
  // absent.
  EXPECT_THAT(fixture.engine.device->Routes(), IsEmpty());
  // Replaces the stored custom mode, so the connect below must start with the default route and
  // not with the two custom networks.
  ASSERT_FALSE(manager.SetRoutingSettings("all", ""));

  ASSERT_FALSE(manager.AuthAndConnect("", 0));
  EXPECT_THAT(ModeRoutes(*fixture.engine.device), ElementsAre(FakeRoute{Net("0.0.0.0/0"), Ip("198.18.0.1"), 10}));
  // IPv6 is blocked only once the IPv4 default route is in place.
  const auto calls = fixture.engine.device->Calls();
  const auto default_route = std::find(calls.begin(), calls.end(), "AddRoute 0.0.0.0/0 via 198.18.0.1 metric 10");
  // Takes the calls from the default route onwards. If that call was never made the range is empty
  // and the match fails, so no separate check is needed.
  EXPECT_THAT(std::vector<std::string>(default_route, calls.end()),
              ::testing::IsSupersetOf({"AddBlockingRoute ::/1", "AddBlockingRoute 8000::/1"}));
  // The set sorts as text, and '8' comes before ':', which puts 8000::/1 first.
  EXPECT_THAT(fixture.engine.device->BlockingRoutes(), ElementsAre("8000::/1", "::/1"));

  // The session stays up from here on: each change of mode must remove what the old mode installed
  // and the new one does not want, including the IPv6 block.
  ASSERT_FALSE(manager.SetRoutingSettings("ipfilter", ""));
  EXPECT_THAT(fixture.engine.device->BlockingRoutes(), IsEmpty());
  EXPECT_THAT(ModeRoutes(*fixture.engine.device),
              UnorderedElementsAre(FakeRoute{Net("198.19.20.0/24"), Ip("198.18.0.1"), 10},
                                   FakeRoute{Net("198.19.40.0/24"), Ip("198.18.0.1"), 10}));
  EXPECT_THAT(fixture.engine.directory.ExclusiveRoutes(), ElementsAre("198.19.20.128/25 via 192.0.2.1"));

  ASSERT_FALSE(manager.SetRoutingSettings("custom", "198.51.100.0/24,203.0.113.0/24"));
  EXPECT_THAT(ModeRoutes(*fixture.engine.device),
              UnorderedElementsAre(FakeRoute{Net("198.19.20.0/24"), Ip("198.18.0.1"), 10},
                                   FakeRoute{Net("198.19.40.0/24"), Ip("198.18.0.1"), 10},
                                   FakeRoute{Net("203.0.113.0/24"), Ip("198.18.0.1"), 10},
                                   FakeRoute{Net("198.51.100.0/24"), Ip("198.18.0.1"), 10}));
  // The same list in another order and spacing is no change.
  const auto calls_before = fixture.engine.device->Calls().size();
  ASSERT_FALSE(manager.SetRoutingSettings("custom", "203.0.113.0/24, 198.51.100.0/24"));
  // Removing and adding the same routes again would end in the same set, so the number of device
  // calls is what proves that nothing was touched.
  EXPECT_EQ(fixture.engine.device->Calls().size(), calls_before);
  EXPECT_THAT(fixture.engine.Log(), HasSubstr("Routing settings unchanged, skipping update"));

  EXPECT_THAT(fixture.engine.device->BlockingRoutes(), IsEmpty());

  // Going back must clear both filter routes, both custom routes and the exclusive route, and must
  // block IPv6 again.
  ASSERT_FALSE(manager.SetRoutingSettings("all", ""));
  EXPECT_THAT(ModeRoutes(*fixture.engine.device), ElementsAre(FakeRoute{Net("0.0.0.0/0"), Ip("198.18.0.1"), 10}));
  EXPECT_THAT(fixture.engine.directory.ExclusiveRoutes(), IsEmpty());
  EXPECT_THAT(fixture.engine.device->BlockingRoutes(), ElementsAre("8000::/1", "::/1"));
  ASSERT_FALSE(manager.Disconnect());
  EXPECT_TRUE(fixture.engine.device->IsClean());
}

}  // namespace
}  // namespace zelvane::engine
