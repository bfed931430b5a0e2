/*
 * Drives a connection state machine through its public calls and checks what observers, readers
 * and the log get to see. Each test builds its own machine on a manual clock and a log file in a
 * temporary directory, so times are exact and log lines can be counted. A state change flows from
 * SetState to the log and the registered callbacks, while an error goes through SetError to the
 * error callbacks and stays readable afterwards. Packets are routed by type to a registered
 * handler, whose error is handed back to the caller. The last test runs a reader against a writer
 * to check that paired values are never seen half updated.
 */
#include "engine/state_machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/file_logger.h"
#include "support/test_support.h"

namespace zelvane::engine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

struct MachineFixture {
  zelvane::testing::TempDir dir;
  common::ManualClock clock;
  std::unique_ptr<StateMachine> machine;
  // The machine is built from the directory and the clock, so both must be declared above it; they
  // also outlive it, as members are destroyed in reverse order.
  MachineFixture()
      : machine(std::make_unique<StateMachine>(zelvane::testing::FileLogger(dir / "state.log", "info"), clock)) {}
  std::vector<std::string> LogLines() const { return zelvane::testing::ReadLines(dir / "state.log"); }
};

TEST(StateMachineTest, NamesEveryState) {
  // Codes 0 and 9 match no named state and must come back as UNKNOWN with the number, so that a
  // log line still tells them apart.
  const std::vector<std::pair<int, std::string>> cases = {{2, "INIT"},     {3, "INIT1"},  {4, "AUTH"},
                                                          {5, "DATA"},     {6, "CLOSED"}, {7, "AUTHFAIL"},
                                                          {9, "UNKNOWN(9)"}, {0, "UNKNOWN(0)"}};
  for (const auto& [code, name] : cases) EXPECT_EQ(stateToString(static_cast<ConnectionState>(code)), name);
}

TEST(StateMachineTest, ChangesAreLoggedAndAnnouncedOnceInOrder) {
  MachineFixture fixture;
  std::vector<std::pair<int, int>> seen;
  fixture.machine->RegisterStateChangeCallback(
      [&](ConnectionState from, ConnectionState to) { seen.emplace_back(int(from), int(to)); });
  fixture.machine->RegisterStateChangeCallback([&](ConnectionState, ConnectionState to) {
    // Callbacks run outside the lock: reading the machine from one must not deadlock.
    EXPECT_EQ(fixture.machine->GetState(), to);
  });
  EXPECT_EQ(fixture.machine->GetState(), ConnectionState::Init);
  fixture.machine->SetState(ConnectionState::Init);  // no change: nothing happens
  fixture.machine->SetState(ConnectionState::Init1);
  // Separates the change to Auth from the earlier ones: a timestamp left over from Init or Init1
  // would be five seconds behind in the check below.
  fixture.clock.Advance(5s);
  fixture.machine->SetState(ConnectionState::Auth);
  fixture.machine->SetState(ConnectionState::Auth);
  fixture.machine->SetState(ConnectionState::Data);
  // Five SetState calls give three announcements, because the first Init and the second Auth
  // repeat the current state.
  EXPECT_THAT(seen, ElementsAre(Pair(2, 3), Pair(3, 4), Pair(4, 5)));
  EXPECT_EQ(fixture.machine->GetStateChangedTime(), fixture.clock.WallNow());

  const auto lines = fixture.LogLines();
  ASSERT_EQ(lines.size(), 3u);
  // One line per change puts the move from Auth (4) to Data (5) at index 2.
  const auto entry = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(entry["message"], "State changed");
  EXPECT_EQ(entry["old_state"], 4);
  EXPECT_EQ(entry["new_state_str"], "DATA");
  EXPECT_EQ(entry["module"], "connection-state");
}

TEST(StateMachineTest, RefusalShowsInTheStateStringAndErrorsReachTheirCallbacks) {
  MachineFixture fixture;
  std::vector<std::string> errors;
  fixture.machine->RegisterErrorCallback([&](const common::Error& error) { errors.push_back(error.Text()); });
  fixture.machine->SetState(ConnectionState::AuthFail);
  fixture.machine->SetError(2105, "Authentication failed, Invalid password (bad pass)");
  // The last error's text is appended in brackets for AuthFail; once the state is Closed, the name
  // stands alone although the error is still stored.
  EXPECT_EQ(fixture.machine->GetStateString(), "AUTHFAIL(Authentication failed, Invalid password (bad pass))");
  EXPECT_EQ(fixture.machine->GetErrorCode(), 2105);
  EXPECT_THAT(errors, ElementsAre("Authentication failed, Invalid password (bad pass)"));
  fixture.machine->SetState(ConnectionState::Closed);
  EXPECT_EQ(fixture.machine->GetStateString(), "CLOSED");
  EXPECT_EQ(fixture.machine->GetErrorMessage(), "Authentication failed, Invalid password (bad pass)")
      << "the last error stays until the next one";
  // The entry's own "message" and the error's "message" field both stand in the line.
  EXPECT_THAT(fixture.LogLines().at(1),
              ::testing::HasSubstr(R"("message":"Connection error","pid":)"));
  EXPECT_THAT(fixture.LogLines().at(1), ::testing::HasSubstr(R"("code":2105,"message":"Authentication failed)"));
}

TEST(StateMachineTest, KeepsSessionInfoParametersAndHeartbeat) {
  MachineFixture fixture;
  fixture.machine->SetSessionInfo(0x1234, 0xCAFEBABE);
  fixture.machine->SetConfig("ip", "198.18.0.2");
  fixture.machine->SetConfig("dns", "8.8.8.8");
  // Setting a key again replaces its value, so two parameters remain, and they come back sorted by
  // key.
  fixture.machine->SetConfig("ip", "198.18.0.3");
  EXPECT_EQ(fixture.machine->GetSessionInfo(), std::make_pair(std::uint16_t{0x1234}, std::uint32_t{0xCAFEBABE}));
  EXPECT_THAT(fixture.machine->GetConfig(), ElementsAre(Pair("dns", "8.8.8.8"), Pair("ip", "198.18.0.3")));
  fixture.clock.Advance(3s);
  // Before any update the heartbeat reads as the time the machine was created, three seconds ago
  // here, so a new session does not look long dead.
  EXPECT_EQ(fixture.machine->GetLastHeartbeat(), fixture.clock.Now() - 3s);
  fixture.machine->UpdateHeartbeat();
  EXPECT_EQ(fixture.machine->GetLastHeartbeat(), fixture.clock.Now());
}

TEST(StateMachineTest, DispatchesPacketsToTheLatestHandlerOfTheirType) {
  MachineFixture fixture;
  int first = 0, second = 0;
  fixture.machine->RegisterPacketHandler(protocol::PacketType::EchoRequest, [&](const protocol::Packet&) {
    ++first;
    return common::Error();
  });
  // Registering a second handler for the same type replaces the first; they are not chained, which
  // is why the first counter stays at 0.
  fixture.machine->RegisterPacketHandler(protocol::PacketType::EchoRequest, [&](const protocol::Packet&) {
    ++second;
    return common::MakeError("handled with an error");
  });
  const auto echo = protocol::NewPacket(protocol::PacketType::EchoRequest, protocol::EncryptionMethod::None, 1, 2, {});
  EXPECT_EQ(fixture.machine->HandlePacket(echo).Text(), "handled with an error");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  const auto data = protocol::NewPacket(protocol::PacketType::Data, protocol::EncryptionMethod::None, 1, 2, {});
  // A type without a handler is reported as an error that gives the type in hexadecimal, and is
  // not silently dropped.
  EXPECT_EQ(fixture.machine->HandlePacket(data).Text(), "no handler for packet type: 0x14");
}

TEST(StateMachineTest, ConcurrentReadersAndWritersSeeConsistentValues) {
  MachineFixture fixture;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const auto [sid, token] = fixture.machine->GetSessionInfo();
      // The writer keeps the token at twice the session id, so an id from one write paired with a
      // token from another breaks the equation. The reader may run before the first write, so the
      // initial values must satisfy it too.
      ASSERT_EQ(token, sid * 2u);
      (void)fixture.machine->GetStateString();
    }
  });
  for (std::uint16_t i = 0; i < 5000; ++i) {
    fixture.machine->SetSessionInfo(i, i * 2u);
    // Alternating states makes each of the 5000 calls a real change, beginning with Init to Auth,
    // so the logging path runs under contention as well.
    fixture.machine->SetState(i % 2 ? ConnectionState::Data : ConnectionState::Auth);
  }
  stop = true;
  // The reader uses the fixture and the flag by reference, so it must have ended before they go
  // out of scope; destroying a thread that was not joined would also terminate the program.
  reader.join();
}

}  // namespace
}  // namespace zelvane::engine
