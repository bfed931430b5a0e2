/*
 * Feeds a KillSwitch short strings of events and checks when traffic is blocked: after a session
 * has ended, unless the user ended it. Harness places the kill switch between a fake blocker and a
 * counting notifier, so a test sees both the block in place and what was passed on. The table of
 * cases covers the decision itself, and the tests after it cover the exceptions, the forwarding
 * and a block that fails at first. Each event is a direct call, so the results are read without
 * waiting.
 */
#include "engine/kill_switch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_traffic_blocker.h"
#include "support/file_logger.h"
#include "support/files.h"

namespace zelvane::engine {
namespace {

using platform::GatewayEndpoint;

// Counts what reaches the event channel.
struct CountingNotifier final : StatusNotifier {
  int reconnects = 0;
  int statuses = 0;
  void NotifyReconnectRequired(const std::string&, const std::string&) override { ++reconnects; }
  void NotifyStatusChange(const Status&) override { ++statuses; }
};

// Only the Data status names a server. Its address is not in the harness's gateway list, so
// finding it among the exceptions shows that it came from the session.
Status StatusIn(ConnectionState state) {
  Status status;
  status.state = state;
  if (state == ConnectionState::Data) {
    Server server;
    server.server_name = "198.51.100.7";
    server.server_port = 4500;
    status.server = server;
  }
  return status;
}

// kill_switch is declared last because its initializer uses dir, blocker and next.
struct Harness {
  testing::TempDir dir;
  platform::FakeTrafficBlocker blocker;
  CountingNotifier next;
  KillSwitch kill_switch{KillSwitchDependencies{
      .log = testing::FileLogger(dir / "kill_switch.log"),
      .blocker = &blocker,
      .next = &next,
      .gateways = [] { return std::vector<GatewayEndpoint>{{"203.0.113.1", 4433}, {"gw.example", 4433}}; },
      .tunnel_interface = "ZelvaneTun",
  }};

  // One letter per event: E on, O off, U session up, C session left DATA (closed), R reconnect
  // asked, D the user's disconnect, X the service ends.
  void Run(const std::string& events) {
    for (char event : events) {
      switch (event) {
        case 'E': kill_switch.SetEnabled(true); break;
        case 'O': kill_switch.SetEnabled(false); break;
        case 'U': kill_switch.NotifyStatusChange(StatusIn(ConnectionState::Data)); break;
        case 'C': kill_switch.NotifyStatusChange(StatusIn(ConnectionState::Closed)); break;
        case 'R': kill_switch.NotifyReconnectRequired("heartbeat_timeout", "silent"); break;
        case 'D': kill_switch.UserDisconnect(); break;
        case 'X': kill_switch.Release(); break;
        // FAIL() returns from Run() at once, so the events after an unknown letter are not
        // applied.
        default: FAIL() << "unknown event " << event;
      }
    }
  }
};

// blocked is the state after the last event; states on the way are not checked.
struct Case {
  const char* name;
  const char* events;
  bool blocked;
};

class KillSwitchDecision : public ::testing::TestWithParam<Case> {};

TEST_P(KillSwitchDecision, BlocksOnlyAfterASessionEndNotTheUsers) {
  Harness harness;
  harness.Run(GetParam().events);
  EXPECT_EQ(harness.kill_switch.Blocking(), GetParam().blocked);
  // The kill switch's own answer and the blocker's state must agree, or it would report a block
  // that is not in force.
  EXPECT_EQ(harness.blocker.InPlace().has_value(), GetParam().blocked);
}

// In EURDC the R blocks at once and the following D belongs to the reconnect, so the block stays.
// One more D, as in EURDCD, is the user's and lifts it. In EDUC the D came before the session and
// does not excuse its end.
INSTANTIATE_TEST_SUITE_P(
    Events, KillSwitchDecision,
    ::testing::Values(Case{"off_silent_gateway", "URC", false},
                      Case{"silent_gateway", "EUR", true},
                      Case{"reconnect_teardown_keeps_block", "EURDC", true},
                      Case{"new_session_lifts", "EURDCU", false},
                      Case{"user_disconnect_while_blocked", "EURDCD", false},
                      Case{"gateway_close", "EUC", true},
                      Case{"user_disconnect_in_session", "EUDC", false},
                      Case{"earlier_user_disconnect_does_not_cover_next_session", "EDUC", true},
                      Case{"second_reconnect_teardown_is_user", "EURDCURDCD", false},
                      Case{"switched_off_lifts", "EUCO", false},
                      Case{"enabled_later_blocks_nothing_by_itself", "UCE", false},
                      Case{"exit_lifts", "EUCX", false},
                      Case{"shutdown_disconnect_after_exit", "EUXC", false},
                      Case{"reconnect_asked_with_no_session", "ERD", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(KillSwitch, ExceptionsNameTheListTheSessionsGatewayAndTheAdapter) {
  Harness harness;
  harness.Run("EUC");
  const auto in_place = harness.blocker.InPlace();
  ASSERT_TRUE(in_place);
  // The vectors are compared in order: the configured list first, then the session's gateway.
  EXPECT_EQ(in_place->gateways, (std::vector<GatewayEndpoint>{
                                    {"203.0.113.1", 4433}, {"gw.example", 4433}, {"198.51.100.7", 4500}}));
  EXPECT_EQ(in_place->tunnel_interface, "ZelvaneTun");
}

TEST(KillSwitch, PassesEveryNotificationOn) {
  Harness harness;
  harness.Run("EURDC");
  // One R gives one reconnect, and U and C give two statuses. E and D are calls on the kill switch
  // itself and forward nothing.
  EXPECT_EQ(harness.next.reconnects, 1);
  EXPECT_EQ(harness.next.statuses, 2);
}

TEST(KillSwitch, FailedBlockIsTriedAgainAtTheNextEnd) {
  Harness harness;
  harness.blocker.FailBlocks(true);
  harness.Run("EUR");
  EXPECT_FALSE(harness.kill_switch.Blocking());
  harness.blocker.FailBlocks(false);
  harness.Run("C");
  EXPECT_TRUE(harness.kill_switch.Blocking());
  // Two attempts: the one at R, which failed, and the one at C, which took hold.
  EXPECT_EQ(harness.blocker.Blocks(), 2);
}

}  // namespace
}  // namespace zelvane::engine
