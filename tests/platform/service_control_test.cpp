// Service control: the command logic over a fake service manager (waits counted, not slept), the
// systemd unit text, systemctl driven through a stand-in program, the HTTP shutdown request against
// a local server, and the run under systemd with a local notification socket.

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/service_commands.h"
#include "common/shutdown_request.h"
#include "linux/systemctl_service_manager.h"
#include "linux/systemd_service_control.h"
#include "support/file_logger.h"
#include "support/private_network.h"
#include "support/test_support.h"

namespace zelvane::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using zelvane::testing::ReadFile;
using zelvane::testing::ReadLines;
using zelvane::testing::TempDir;
using zelvane::testing::WriteFile;

// A service manager in memory. QueryState answers from `states` in order and repeats the last
// answer; an empty queue is a failing query.
class FakeServiceManager final : public ServiceManager {
 public:
  // Success by default, since a default-constructed Error holds no error; a row that sets
  // connect_error makes the command fail before it records any action.
  common::Error Connect() override { return connect_error; }
  common::Result<bool> Exists(const std::string&) override { return installed; }
  // The action is recorded before the error is returned, so a failed create still appears in
  // `actions`. The spec is kept and `installed` set only on success, which is what makes a second
  // install find the service.
  common::Error Create(const ServiceSpec& spec) override {
    actions.push_back("create");
    if (create_error) return create_error;
    created = spec;
    installed = true;
    return common::Error();
  }
  // Delete leaves `states` as it was: only `installed` changes, so Exists and QueryState can
  // disagree, and a test sets each of them for itself.
  common::Error Delete(const std::string&) override {
    actions.push_back("delete");
    installed = false;
    return common::Error();
  }
  // Here and in the two event source methods the preset error comes back after the action is
  // recorded. Install and remove only warn of it, so the rows expect an empty error text and a
  // warning line.
  common::Error SetRecoveryActions(const std::string&) override {
    actions.push_back("recovery");
    return recovery_error;
  }
  common::Error InstallEventSource(const std::string&) override {
    actions.push_back("event_source");
    return event_source_error;
  }
  common::Error RemoveEventSource(const std::string&) override {
    actions.push_back("remove_event_source");
    return event_source_error;
  }
  // Start and Stop change no state. What the commands see afterwards comes from the queue alone,
  // so a row scripts the whole course of states in advance.
  common::Error Start(const std::string&) override {
    actions.push_back("start");
    return common::Error();
  }
  common::Error Stop(const std::string&) override {
    actions.push_back("stop");
    return common::Error();
  }
  // The hook runs before the result is returned, so the next Exists or QueryState already sees
  // what it changed. It is the one place where a row can alter the service in the middle of a
  // command.
  common::Error Kill(const std::string&) override {
    actions.push_back("kill");
    if (on_kill) on_kill(*this);
    return kill_error;
  }
  // Counts each call, failing ones too. With {4, 3} the answers are 4, 3, 3 and so on: the last
  // element is never popped, so a queue that starts with a state does not run dry by itself. Only
  // an empty queue gives the error.
  common::Result<int> QueryState(const std::string&) override {
    ++queries;
    if (states.empty()) return common::MakeError("query failed");
    const int state = states.front();
    if (states.size() > 1) states.pop_front();
    return state;
  }

  bool installed = false;
  std::deque<int> states;
  common::Error connect_error;
  common::Error create_error;
  common::Error kill_error;
  common::Error recovery_error;
  common::Error event_source_error;
  // Gets the manager as an argument, so a row can write its hook without capturing the object it
  // will run on.
  std::function<void(FakeServiceManager&)> on_kill;
  std::vector<std::string> actions;
  std::optional<ServiceSpec> created;
  int queries = 0;
};

// The commands over `manager`, with sleeps recorded and the HTTP shutdown answered by `http`.
struct CommandRig {
  // The sleep callback only notes the duration, so a 30 second timeout costs no real time. The
  // HTTP callback counts its calls and gives the same answer each time; without an argument that
  // answer is a refused connection.
  explicit CommandRig(common::Result<int> http = common::MakeError("connection refused"))
      : commands(
            manager, out, [this](std::chrono::seconds duration) { slept.push_back(static_cast<int>(duration.count())); },
            [this, http] {
              ++http_posts;
              return http;
            }) {}

  int SleptSeconds() const {
    int total = 0;
    for (int seconds : slept) total += seconds;
    return total;
  }

  // `commands` is built from `manager`, `out` and callbacks that write to `slept` and
  // `http_posts`. It stands last so that all of these exist before it and outlive it.
  FakeServiceManager manager;
  std::ostringstream out;
  std::vector<int> slept;
  int http_posts = 0;
  ServiceCommands commands;
};

// One row: `setup` prepares the manager, `command` is run, and the error text, the printed output,
// the manager's actions in order and the total of seconds slept must all match exactly.
struct CommandCase {
  std::string name;
  std::function<void(FakeServiceManager&)> setup;
  std::string command;
  common::Result<int> http;  // the backend's answer to the shutdown request
  std::string error;         // empty: success
  std::string output;
  std::vector<std::string> actions;
  int slept_seconds;
};

const std::vector<std::string> kInstallArgs = {"/opt/zelvane/zelvane-service", "/etc/zelvane/config.yaml"};

// Makes a setup function for an installed service with these answers. It holds its own copy of the
// queue, because QueryState uses up the manager's. Installed({}) gives an installed service whose
// state query fails.
std::function<void(FakeServiceManager&)> Installed(std::deque<int> states) {
  return [states](FakeServiceManager& manager) {
    manager.installed = true;
    manager.states = states;
  };
}

class ServiceCommandTest : public ::testing::TestWithParam<CommandCase> {};

// A null `setup` leaves the manager as constructed: not installed and with no states. Only install
// gets arguments; the other commands run with an empty list.
TEST_P(ServiceCommandTest, PrintsWaitsAndActs) {
  const CommandCase& c = GetParam();
  CommandRig rig(c.http);
  if (c.setup) c.setup(rig.manager);
  const common::Error error = rig.commands.Handle(c.command, c.command == "install" ? kInstallArgs : std::vector<std::string>{});
  // Success is compared as text too: an Error without an error has to give an empty string to
  // match a row's "".
  EXPECT_EQ(error.Text(), c.error);
  EXPECT_EQ(rig.out.str(), c.output);
  EXPECT_EQ(rig.manager.actions, c.actions);
  EXPECT_EQ(rig.SleptSeconds(), c.slept_seconds);
}

const std::deque<int> kStuckStopping = {4, 3};  // running, then stopping for ever

// The seconds follow from the queues. In start_reaches_running, {1, 2, 2, 4}, 1 answers the check
// before the start, each 2 costs one second and 4 ends the wait: 2 seconds. A state that never
// arrives costs 30. A stop that goes on to a successful kill adds 5, giving 35; one whose kill
// fails adds 3, giving 33. The name of each row becomes part of the test's name, so it must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, ServiceCommandTest,
    ::testing::Values(
        CommandCase{"install", nullptr, "install", 0, "", "Service ZelvaneService installed successfully\n",
                    {"create", "recovery", "event_source"}, 0},
        CommandCase{"install_warns_of_recovery_and_event_log",
                    [](FakeServiceManager& m) {
                      // Both optional steps fail at once, which shows that the first failure does
                      // not keep the second step from running and that the install still counts as
                      // a success.
                      m.recovery_error = common::MakeError("access denied");
                      m.event_source_error = common::MakeError("key exists");
                    },
                    "install", 0, "",
                    "Warning: failed to set recovery actions: access denied\nWarning: failed to install event log: key exists\n"
                    "Service ZelvaneService installed successfully\n",
                    {"create", "recovery", "event_source"}, 0},
        CommandCase{"remove_warns_of_event_log",
                    [](FakeServiceManager& m) {
                      // Installed returns a function, so it is called on the manager here to get
                      // the usual setup before the row adds its own error.
                      Installed({1})(m);
                      m.event_source_error = common::MakeError("no such key");
                    },
                    "remove", 0, "", "Warning: failed to remove event log: no such key\nService ZelvaneService removed successfully\n",
                    {"delete", "remove_event_source"}, 0},
        CommandCase{"install_create_fails", [](FakeServiceManager& m) { m.create_error = common::MakeError("read-only"); },
                    "install", 0, "failed to create service: read-only", "", {"create"}, 0},
        CommandCase{"no_service_manager",
                    [](FakeServiceManager& m) { m.connect_error = common::MakeError("systemctl show: not booted"); },
                    "status", 0, "failed to connect to service manager: systemctl show: not booted", "", {}, 0},
        CommandCase{"unknown_command", nullptr, "pause", 0, "unknown service command: pause", "", {}, 0},
        CommandCase{"status_not_installed", nullptr, "status", 0, "", "Service ZelvaneService status: Not Installed\n", {}, 0},
        CommandCase{"status_running", Installed({4}), "status", 0, "", "Service ZelvaneService status: Running\n", {}, 0},
        CommandCase{"status_unknown_state", Installed({9}), "status", 0, "", "Service ZelvaneService status: Unknown (9)\n", {}, 0},
        CommandCase{"status_query_fails", Installed({}), "status", 0, "failed to query service status: query failed", "", {}, 0},
        CommandCase{"start_not_installed", nullptr, "start", 0, "service ZelvaneService is not installed", "", {}, 0},
        CommandCase{"start_already_running", Installed({4}), "start", 0, "", "Service ZelvaneService is already running\n", {}, 0},
        CommandCase{"start_reaches_running", Installed({1, 2, 2, 4}), "start", 0, "",
                    "Service ZelvaneService started successfully\n", {"start"}, 2},
        CommandCase{"start_falls_back_to_stopped", Installed({1, 2, 1}), "start", 0, "service failed to start", "",
                    {"start"}, 1},
        CommandCase{"start_timeout", Installed({1, 2}), "start", 0, "service start timeout", "", {"start"}, 30},
        CommandCase{"stop_already_stopped", Installed({1}), "stop", 0, "", "Service ZelvaneService is already stopped\n", {}, 0},
        CommandCase{"stop_reaches_stopped", Installed({4, 3, 3, 1}), "stop", 0, "",
                    "Service ZelvaneService stopped successfully\n", {"stop"}, 2},
        CommandCase{"remove_not_installed", nullptr, "remove", 0, "service ZelvaneService is not installed", "", {}, 0},
        CommandCase{"remove_stopped_service", Installed({1}), "uninstall", 0, "",
                    "Service ZelvaneService removed successfully\n", {"delete", "remove_event_source"}, 0},
        CommandCase{"remove_running_waits_30_polls_then_deletes", Installed(kStuckStopping), "remove", 0, "",
                    "Service ZelvaneService removed successfully\n", {"stop", "delete", "remove_event_source"}, 30},
        CommandCase{"stop_timeout_http_2xx_ends_it", Installed(kStuckStopping), "stop", 204, "",
                    "Service stop timeout, attempting force stop...\nService stopped via HTTP API\n", {"stop"}, 30},
        CommandCase{"stop_timeout_http_500_kill_stops",
                    [](FakeServiceManager& m) {
                      // The queue has to be set before the hook can replace it: the 30 polls read
                      // 3, and only the kill changes the answer to 1, which ends the command as
                      // stopped.
                      Installed(kStuckStopping)(m);
                      m.on_kill = [](FakeServiceManager& self) { self.states = {1}; };
                    },
                    "stop", 500, "",
                    "Service stop timeout, attempting force stop...\nWarning: HTTP shutdown returned status: 500\n"
                    "Service ZelvaneService stopped successfully after force stop\n",
                    {"stop", "kill"}, 35},
        CommandCase{"stop_timeout_kill_removes_unit",
                    [](FakeServiceManager& m) {
                      Installed(kStuckStopping)(m);
                      // The states still say 3, but Exists now answers false. A unit that vanished
                      // during the kill counts as stopped, so the row expects no error.
                      m.on_kill = [](FakeServiceManager& self) { self.installed = false; };
                    },
                    "stop", common::MakeError("connection refused"), "",
                    "Service stop timeout, attempting force stop...\n"
                    "Warning: HTTP shutdown request failed: connection refused\n"
                    "Service ZelvaneService stopped (not found)\n",
                    {"stop", "kill"}, 35},
        CommandCase{"stop_timeout_query_fails_after_kill",
                    [](FakeServiceManager& m) {
                      Installed(kStuckStopping)(m);
                      // An empty queue makes the query after the kill fail while the service still
                      // exists. The command takes this for stopped as well and says so in its
                      // output.
                      m.on_kill = [](FakeServiceManager& self) { self.states.clear(); };
                    },
                    "stop", 404, "",
                    "Service stop timeout, attempting force stop...\nWarning: HTTP shutdown returned status: 404\n"
                    "Service ZelvaneService stopped (query failed)\n",
                    {"stop", "kill"}, 35},
        CommandCase{"stop_timeout_kill_fails_still_running",
                    [](FakeServiceManager& m) {
                      Installed(kStuckStopping)(m);
                      // Without a hook the state stays 3 after the failed kill, so this is the row
                      // where a forced stop ends in an error. Its HTTP answer, 302, is outside 2xx
                      // and is therefore warned of like 404 and 500.
                      m.kill_error = common::MakeError("access denied");
                    },
                    "stop", 302, "service still running after force stop attempt",
                    "Service stop timeout, attempting force stop...\nWarning: HTTP shutdown returned status: 302\n"
                    "Warning: retry service stop failed: failed to retry service stop: access denied\n",
                    {"stop", "kill"}, 33}),
    [](const auto& info) { return info.param.name; });

// An Error is true when it holds an error, so EXPECT_FALSE on a command means that it succeeded.
TEST(ServiceCommands, InstallTwiceFailsTheSecondTime) {
  CommandRig rig;
  EXPECT_FALSE(rig.commands.Handle("install", kInstallArgs));
  EXPECT_EQ(rig.commands.Handle("install", kInstallArgs).Text(), "service ZelvaneService already exists");
  // One set of actions for two installs: the second is refused on the Exists answer, before Create
  // is called.
  EXPECT_EQ(rig.manager.actions, (std::vector<std::string>{"create", "recovery", "event_source"}));
}

// With one argument the configuration is looked for beside the executable:
// /opt/zelvane/zelvane-service gives /opt/zelvane/config.yaml. The path follows --config as a word
// of its own, in both cases.
TEST(ServiceCommands, InstallRegistersTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> command_line;
  };
  for (const Case& c : {
           Case{kInstallArgs, {kInstallArgs[0], "--config", kInstallArgs[1]}},
           Case{{"/opt/zelvane/zelvane-service"}, {"/opt/zelvane/zelvane-service", "--config", "/opt/zelvane/config.yaml"}},
       }) {
    CommandRig rig;
    ASSERT_FALSE(rig.commands.Handle("install", c.args));
    ASSERT_TRUE(rig.manager.created);
    EXPECT_EQ(rig.manager.created->command_line, c.command_line);
    EXPECT_EQ(rig.manager.created->name, "ZelvaneService");
    EXPECT_EQ(rig.manager.created->display_name, "Zelvane Client WAN Service");
  }
  // A fresh rig, so that the missing path is the only possible reason for the error and not a
  // service left from the cases above.
  CommandRig rig;
  EXPECT_EQ(rig.commands.Handle("install", {}).Text(), "install command requires executable path");
}

// The first query finds the service running (4), and each of the polls after it finds 3, with one
// second of sleep per poll. The HTTP answer 200 then ends the stop.
TEST(ServiceCommands, StopTimeoutPollsThirtyTimesBeforeTheHttpShutdown) {
  CommandRig rig(200);
  Installed(kStuckStopping)(rig.manager);
  ASSERT_FALSE(rig.commands.Stop());
  EXPECT_EQ(rig.manager.queries, 1 + ServiceCommands::kStatePolls);
  EXPECT_EQ(rig.http_posts, 1);
  // Compares the single sleeps and not their sum, so one sleep of 30 seconds would fail here. It
  // also shows that nothing sleeps after the HTTP shutdown succeeded.
  EXPECT_EQ(rig.slept, std::vector<int>(30, 1));
}

// 0 and 8 lie just outside the named range 1 to 7 and must show their number, so that an
// unexpected state can still be told from the text.
TEST(ServiceStateText, NamesEveryState) {
  const std::map<int, std::string> expected = {
      {1, "Stopped"}, {2, "Starting"},      {3, "Stopping"}, {4, "Running"},
      {5, "Continue Pending"}, {6, "Pause Pending"}, {7, "Paused"}, {0, "Unknown (0)"}, {8, "Unknown (8)"}};
  for (const auto& [state, text] : expected) EXPECT_EQ(ServiceStateText(state), text) << state;
}

// --- the unit file ---

std::string UnitFor(const std::string& executable, const std::string& config, int version = 252) {
  // The default version is below 254, the one for which the tests expect the growing restart
  // delay. On failure the test is marked as failed and an empty text is returned, because a fatal
  // ASSERT cannot be used in a function that returns a value.
  auto text = SystemdUnitText(BackendServiceSpec(executable, config), version);
  EXPECT_TRUE(text) << text.GetError().Text();
  return text ? *text : "";
}

// Splitting into lines makes Contains compare whole lines: "StartLimitBurst=3" would be found
// inside "StartLimitBurst=30" by a substring search, but does not equal that line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SystemdUnit, HasTheServiceSettings) {
  const auto lines = Lines(UnitFor("/opt/zelvane/zelvane-service", "/etc/zelvane/config.yaml"));
  for (const char* expected : {
           "Description=Zelvane Client WAN Service",
           "Type=notify",
           "ExecStart=\"/opt/zelvane/zelvane-service\" \"--config\" \"/etc/zelvane/config.yaml\"",
           "Restart=on-failure",
           "RestartSec=5",
           "StartLimitIntervalSec=86400",
           "StartLimitBurst=3",
           "TimeoutStopSec=35",
           "LimitNOFILE=8192",
           "KillMode=mixed",
           "SyslogIdentifier=ZelvaneService",
           "WantedBy=multi-user.target",
       }) {
    EXPECT_THAT(lines, ::testing::Contains(expected));
  }
  // Matches the start of a line, so the setting must be absent with any value when the version is
  // 252.
  EXPECT_THAT(lines, Not(::testing::Contains(::testing::StartsWith("RestartSteps="))));
}

TEST(SystemdUnit, GrowsTheRestartDelayWhereSystemdCan) {
  const auto lines = Lines(UnitFor("/opt/zelvane/zelvane-service", "/etc/zelvane/config.yaml", 254));
  EXPECT_THAT(lines, ::testing::Contains("RestartSteps=1"));
  EXPECT_THAT(lines, ::testing::Contains("RestartMaxDelaySec=10"));
}

// In a unit file % starts a specifier and $ a variable, so each is doubled to stand for itself;
// quotes and backslashes get a backslash. An empty word must stay visible as a pair of quotes, or
// the argument would disappear and the later ones move up.
TEST(SystemdUnit, QuotesCommandLineWords) {
  struct Case {
    std::string word;
    std::string quoted;
  };
  for (const Case& c : {
           Case{"/opt/Zelvane Client/zelvane-service", "\"/opt/Zelvane Client/zelvane-service\""},
           Case{"/data/100%/config.yaml", "\"/data/100%%/config.yaml\""},
           Case{"/data/$HOME/a", "\"/data/$$HOME/a\""},
           Case{"/data/say \"hi\"\\x", "\"/data/say \\\"hi\\\"\\\\x\""},
           Case{"", "\"\""},
       }) {
    auto quoted = QuoteExecWord(c.word);
    ASSERT_TRUE(quoted) << c.word;
    EXPECT_EQ(*quoted, c.quoted);
  }
  // A line break would end the ExecStart line in the middle of the word, so the word is refused
  // and not escaped.
  EXPECT_FALSE(QuoteExecWord("/opt/a\nb"));
  // Relative paths give an error instead of a unit text, as the service manager does not run in
  // the installer's working directory.
  EXPECT_FALSE(SystemdUnitText(BackendServiceSpec("zelvane-service", "config.yaml"), 252));
}

// systemd itself reads the unit: the quoted, escaped executable path must name the real file.
TEST(SystemdUnit, SystemdAnalyzeAcceptsIt) {
  if (!zelvane::testing::Shell("command -v systemd-analyze").ok) GTEST_SKIP() << "systemd-analyze is not installed";
  TempDir dir;
  // The space and the percent sign in the directory name need quoting and doubling; the check
  // below passes only if systemd turns them back into this very path.
  const std::filesystem::path bin = dir / "Zelvane Client 100%";
  std::filesystem::create_directories(bin);
  const std::filesystem::path executable = bin / "zelvane-service";
  WriteFile(executable, "#!/bin/sh\nexit 0\n");
  // The execute bit is needed, because systemd-analyze verify reports a command that it could not
  // run.
  std::filesystem::permissions(executable, std::filesystem::perms(0755));
  const std::filesystem::path unit = dir / "ZelvaneService.service";
  WriteFile(unit, UnitFor(executable.string(), (bin / "config.yaml").string()));

  const auto result = zelvane::testing::Shell("systemd-analyze verify '" + unit.string() + "'");
  EXPECT_TRUE(result.ok) << result.output;
  // A successful exit is not enough: verify can print warnings and still succeed. Only lines that
  // name this unit count, so remarks on other units of the machine do not fail the test.
  EXPECT_THAT(result.output, Not(HasSubstr("ZelvaneService.service"))) << result.output;

  // A path that does not exist is reported, so the check above did look at the executable.
  WriteFile(unit, UnitFor((bin / "missing").string(), (bin / "config.yaml").string()));
  EXPECT_FALSE(zelvane::testing::Shell("systemd-analyze verify '" + unit.string() + "'").ok);
}

// --- systemctl, through a stand-in program that records its arguments ---

class SystemctlTest : public ::testing::Test {
 protected:
  // Each call adds one line to `calls`, with a bar after every argument, so "enable", "--" and the
  // unit name are seen as three words: enable|--|ZelvaneService.service|. A file named fail- plus
  // the subcommand makes that subcommand print the file to stderr and exit with 1. A successful
  // show prints the file `show`.
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "units");
    WriteFile(dir_ / "systemctl",
              "#!/bin/sh\n"
              "d='" + dir_.Path().string() + "'\n"
              "printf '%s|' \"$@\" >> \"$d/calls\"; echo >> \"$d/calls\"\n"
              "if [ -f \"$d/fail-$1\" ]; then cat \"$d/fail-$1\" >&2; exit 1; fi\n"
              "if [ \"$1\" = show ]; then cat \"$d/show\"; fi\n");
    std::filesystem::permissions(dir_ / "systemctl", std::filesystem::perms(0755));
    // The answer that Connect reads. It has a part after the dot, as real versions can, and 254 is
    // high enough for the unit to get RestartSteps.
    Answer("Version=254.1\n");
  }

  // Sets what every later show prints, whichever properties are asked for, so a test has to call
  // it before the query it is meant for.
  void Answer(const std::string& show_output) { WriteFile(dir_ / "show", show_output); }
  std::vector<std::string> Calls() { return ReadLines(dir_ / "calls"); }
  // Points both the program and the unit directory into the temporary directory, so the tests
  // touch neither the machine's systemd nor its units.
  SystemctlServiceManager Manager() {
    return SystemctlServiceManager({.systemctl = dir_ / "systemctl", .unit_directory = dir_ / "units"});
  }

  TempDir dir_;
};

TEST_F(SystemctlTest, CreateWritesReloadsAndEnables) {
  auto manager = Manager();
  // Connect comes first because Create writes the unit for the version that Connect found.
  ASSERT_FALSE(manager.Connect());
  ASSERT_FALSE(manager.Create(BackendServiceSpec("/opt/z/zelvane-service", "/opt/z/config.yaml")));
  const std::string unit = ReadFile(dir_ / "units/ZelvaneService.service");
  EXPECT_THAT(unit, HasSubstr("ExecStart=\"/opt/z/zelvane-service\" \"--config\" \"/opt/z/config.yaml\"\n"));
  EXPECT_THAT(unit, HasSubstr("RestartSteps=1\n"));  // the version Connect read
  // The unit is written before daemon-reload, since systemd has to read it before enable can find
  // it. The "--" ends the options, so a name is never taken for one.
  EXPECT_THAT(Calls(), ElementsAre("show|--property=Version|", "daemon-reload|", "enable|--|ZelvaneService.service|"));
  auto exists = manager.Exists("ZelvaneService");
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);
}

// Create is all or nothing: when enable fails, the file written before it is removed and systemd
// reloads, so that it forgets the unit too. The caller gets the error of enable, with the line
// break cut from its end.
TEST_F(SystemctlTest, FailedEnableTakesTheUnitBack) {
  auto manager = Manager();
  WriteFile(dir_ / "fail-enable", "Failed to enable unit: Access denied\n");
  EXPECT_EQ(manager.Create(BackendServiceSpec("/opt/z/zelvane-service", "/opt/z/config.yaml")).Text(),
            "systemctl enable: Failed to enable unit: Access denied");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "units/ZelvaneService.service"));
  EXPECT_EQ(Calls().back(), "daemon-reload|");

  // Two lines on stderr, of which the error keeps the first, so that a message to the user stays
  // on one line.
  WriteFile(dir_ / "fail-show", "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
                                "Failed to connect to bus: Host is down\n");
  EXPECT_EQ(manager.Connect().Text(),
            "systemctl show: System has not been booted with systemd as init system (PID 1). Can't operate.");
}

// A start is preceded by reset-failed, which also clears the count behind the start limit;
// otherwise a unit that had used up its restarts would refuse a start by hand. --no-block returns
// before the job is done, which leaves the waiting to the state polls of the commands.
TEST_F(SystemctlTest, ActionsRunTheirCommands) {
  auto manager = Manager();
  // Written by hand because this test creates no service, and Delete needs a file whose removal
  // can be checked.
  WriteFile(dir_ / "units/ZelvaneService.service", "[Service]\n");
  ASSERT_FALSE(manager.Start("ZelvaneService"));
  ASSERT_FALSE(manager.Stop("ZelvaneService"));
  ASSERT_FALSE(manager.Kill("ZelvaneService"));
  ASSERT_FALSE(manager.Delete("ZelvaneService"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "units/ZelvaneService.service"));
  EXPECT_THAT(Calls(), ElementsAre("reset-failed|--|ZelvaneService.service|", "start|--no-block|--|ZelvaneService.service|",
                                   "stop|--no-block|--|ZelvaneService.service|", "kill|--|ZelvaneService.service|",
                                   "disable|--|ZelvaneService.service|", "daemon-reload|",
                                   "reset-failed|--|ZelvaneService.service|"));
}

// systemd's words become the numbers that ServiceStateText names: "reloading" still counts as
// running (4), "failed" as stopped (1), and a word outside the known ones becomes 0, shown as
// Unknown (0).
TEST_F(SystemctlTest, MapsUnitStatesToServiceStates) {
  struct Case {
    std::string active_state;
    int state;
  };
  auto manager = Manager();
  for (const Case& c : {Case{"active", 4}, Case{"reloading", 4}, Case{"activating", 2}, Case{"deactivating", 3},
                        Case{"inactive", 1}, Case{"failed", 1}, Case{"maintenance", 0}}) {
    Answer("ActiveState=" + c.active_state + "\nSubState=x\nLoadState=loaded\n");
    auto state = manager.QueryState("ZelvaneService");
    ASSERT_TRUE(state) << c.active_state;
    EXPECT_EQ(*state, c.state) << c.active_state;
  }
  EXPECT_EQ(Calls().back(), "show|--property=ActiveState,SubState,LoadState|--|ZelvaneService.service|");

  // "inactive" alone would be Stopped, but not-found turns the query into an error. Exists, in
  // contrast, succeeds with the answer false, so a missing unit is told apart from a failing
  // systemctl.
  Answer("ActiveState=inactive\nSubState=dead\nLoadState=not-found\n");
  EXPECT_FALSE(manager.QueryState("ZelvaneService"));
  auto exists = manager.Exists("ZelvaneService");
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
}

// --- the HTTP shutdown request ---

namespace net = boost::asio;
namespace http = boost::beast::http;

// Answers one request on a loopback port with `status` (or not at all) and records it.
class OneRequestServer {
 public:
  // Port 0 lets the system choose a free port. The acceptor listens as soon as it is built, so a
  // client may connect before the thread reaches accept; the connection waits in the queue.
  explicit OneRequestServer(std::optional<http::status> status) : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, status] {
      boost::system::error_code ec;
      net::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      boost::beast::flat_buffer buffer;
      // The request is read whole into request_ before any answer goes out, so a client that has
      // its answer finds the request complete.
      http::read(socket, buffer, request_, ec);
      if (status) {
        // 11 is Beast's way to write HTTP/1.1. prepare_payload then sets the length from the body,
        // so the client knows where the answer ends.
        http::response<http::string_body> response(*status, 11);
        response.body() = "{}";
        response.prepare_payload();
        http::write(socket, response, ec);
      } else {
        while (!release_) std::this_thread::sleep_for(10ms);
      }
    });
  }
  // release_ is set before the join, because a server without a status keeps its connection open
  // until then and the join would wait for ever.
  ~OneRequestServer() {
    release_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }

  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  // Read after the exchange ended.
  const http::request<http::string_body>& Request() const { return request_; }

 private:
  // The acceptor and the thread's socket use io_, so it is declared first and destroyed last. The
  // thread is started in the constructor's body, when all members exist.
  net::io_context io_;
  net::ip::tcp::acceptor acceptor_;
  http::request<http::string_body> request_;
  std::atomic<bool> release_ = false;
  std::thread thread_;
};

TEST(ShutdownRequest, PostsAnEmptyJsonRequestAndReturnsTheStatus) {
  // A 503 is a result like 200: PostShutdownRequest fails only when no answer comes, and judging
  // the status is left to the caller.
  for (http::status status : {http::status::ok, http::status::service_unavailable}) {
    OneRequestServer server(status);
    auto result = PostShutdownRequest({.port = server.Port()}, 5s);
    ASSERT_TRUE(result) << result.GetError().Text();
    EXPECT_EQ(*result, static_cast<int>(status));
    const auto& request = server.Request();
    EXPECT_EQ(request.method(), http::verb::post);
    EXPECT_EQ(request.target(), "/api/shutdown");
    EXPECT_EQ(request[http::field::content_type], "application/json");
    // Only the port is given, so this also checks that the request goes to the loopback address by
    // default.
    EXPECT_EQ(request[http::field::host], "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(request.body(), "");
  }
}

TEST(ShutdownRequest, FailsWithoutAnAnswer) {
  std::uint16_t closed_port = 0;
  {
    // Borrows a port that was just in use and is closed again at the end of the block. The one
    // request lets the server's thread get past accept and finish, so that the destructor can join
    // it.
    OneRequestServer finished(http::status::ok);
    closed_port = finished.Port();
    (void)PostShutdownRequest({.port = closed_port}, 5s);
  }
  EXPECT_FALSE(PostShutdownRequest({.port = closed_port}, 5s)) << "nothing listens";

  // This server accepts and reads the request but keeps silent, so only the 200 ms limit can end
  // the call. Its thread is released when the test ends.
  OneRequestServer silent(std::nullopt);
  EXPECT_FALSE(PostShutdownRequest({.port = silent.Port()}, 200ms)) << "the time limit ends the wait";
}

// --- running under systemd ---

TEST(RunningUnderSystemd, NeedsBothVariables) {
  struct Case {
    std::map<std::string, std::string> environment;
    bool expected;
  };
  for (const Case& c : {
           Case{{{"INVOCATION_ID", "5f1c"}, {"NOTIFY_SOCKET", "/run/systemd/notify"}}, true},
           Case{{{"INVOCATION_ID", "5f1c"}}, false},
           Case{{{"NOTIFY_SOCKET", "/run/systemd/notify"}}, false},
           Case{{{"INVOCATION_ID", ""}, {"NOTIFY_SOCKET", "/run/systemd/notify"}}, false},
           Case{{}, false},
       }) {
    // Takes the place of getenv: a null pointer for a variable that is not set, otherwise text
    // that lives in the case's map. An empty INVOCATION_ID must count like a missing one.
    const auto lookup = [&c](const char* name) -> const char* {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(RunningUnderSystemd(lookup), c.expected) << ::testing::PrintToString(c.environment);
  }
}

// A datagram socket in place of systemd's notification socket, set in NOTIFY_SOCKET while it lives.
class NotifySocket {
 public:
  explicit NotifySocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array, so the path of the temporary directory must be short enough
    // to fit with its closing zero.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Limits each blocking receive to 10 seconds, so a notification that never comes fails the
    // test instead of hanging it.
    timeval timeout{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(fd_);
  }
  // The next message, empty after 10 s without one.
  std::string Receive() const {
    // The socket keeps message borders: one recv takes exactly one notification, and two sent in a
    // row are not run together.
    char buffer[256];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }
  // True when no message waits.
  bool Empty() const {
    char buffer[256];
    // Does not wait, so it says something only once the sender is done. A message that is found is
    // also taken off the socket and no later Receive will return it.
    return ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) < 0;
  }

 private:
  int fd_;
};

// Reads the log as one JSON object per line and keeps the order. A line without a message gives an
// empty string, so it still counts as an element in the comparison.
std::vector<std::string> Messages(const std::filesystem::path& log) {
  std::vector<std::string> messages;
  for (const std::string& line : ReadLines(log)) messages.push_back(nlohmann::json::parse(line).value("message", ""));
  return messages;
}

class RunServiceTest : public ::testing::Test {
 protected:
  // The short ready_delay keeps the tests quick; a main function that ends before it has passed is
  // not reported ready. The default stop_wait is long enough for a main that obeys its stop token.
  SystemdServiceControl Control(std::chrono::milliseconds stop_wait = 10s) {
    return SystemdServiceControl({.log = zelvane::testing::FileLogger(dir_ / "run.log", "info"),
                                  .ready_delay = 50ms,
                                  .stop_wait = stop_wait});
  }
  // Sends the stop signal to the thread running RunService, as systemd's stop would to the process.
  void SendStop() { ::pthread_kill(runner_, SIGTERM); }

  TempDir dir_;
  // Needs dir_, which is therefore declared before it. It also sets NOTIFY_SOCKET, so the variable
  // is in place before a test calls RunService.
  NotifySocket notify_{dir_ / "notify"};
  // Taken while the fixture is built, on the thread that later calls RunService. The main function
  // runs on another thread and needs this handle to aim SIGTERM at the right one.
  pthread_t runner_ = ::pthread_self();
};

TEST_F(RunServiceTest, StopSignalCancelsTheMainFunction) {
  auto control = Control();
  const common::Error error = control.RunService([this](std::stop_token stop) {
    // Waits for READY before it sends the stop; otherwise the signal could come within ready_delay
    // and the first log line and the order of the notifications would change.
    if (notify_.Receive() != "READY=1") return common::MakeError("no READY before the stop");
    SendStop();
    // Polls for at most 1000 times 10 ms, about 10 seconds, so a stop that never arrives ends in
    // "never cancelled" and not in an endless test.
    for (int i = 0; i < 1000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
    return stop.stop_requested() ? common::MakeError("main ended") : common::MakeError("never cancelled");
  });
  EXPECT_EQ(error.Text(), "main ended");
  EXPECT_EQ(notify_.Receive(), "STOPPING=1");
  EXPECT_THAT(Messages(dir_ / "run.log"),
              ElementsAre("Service started successfully", "Received stop/shutdown signal from service manager",
                          "Service main function error", "Main function stopped gracefully"));
}

TEST_F(RunServiceTest, MainEndingByItselfEndsTheRun) {
  auto control = Control();
  const common::Error error = control.RunService([](std::stop_token) { return common::MakeError("bad config"); });
  EXPECT_EQ(error.Text(), "bad config");
  // Checked after RunService has returned. It rules out STOPPING=1 as well as READY=1, as any
  // waiting message makes Empty false.
  EXPECT_TRUE(notify_.Empty()) << "a main that fails at once is never reported ready";
  EXPECT_THAT(Messages(dir_ / "run.log"),
              ElementsAre("Service main function error", "Main function stopped, stopping service"));
}

TEST_F(RunServiceTest, MainIgnoringTheStopIsLeftAfterTheWait) {
  // The main function below ignores its token, so this wait passes in full; 100 ms keeps the test
  // short.
  auto control = Control(100ms);
  // Shared, because the main function may still read the flag after this test has returned; the
  // lambda's copy keeps it alive until then.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // The main function left running may outlast the test, so it holds copies, never the fixture.
  const common::Error error = control.RunService([runner = runner_, release](std::stop_token) {
    ::pthread_kill(runner, SIGTERM);
    while (!*release) std::this_thread::sleep_for(5ms);
    return common::Error();
  });
  *release = true;
  // Giving up on a main function that does not stop is no error for the caller; the timeout is
  // seen only in the log. The signal is sent at once, within ready_delay, so the log has no line
  // about a successful start.
  EXPECT_FALSE(error);
  EXPECT_THAT(Messages(dir_ / "run.log"),
              ElementsAre("Received stop/shutdown signal from service manager", "Main function stop timeout"));
}

}  // namespace
}  // namespace zelvane::platform
