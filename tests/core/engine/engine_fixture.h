/*
 * Runs the gateway binary as a child process and builds a manager whose adapter, server directory
 * and resume watcher are in-memory fakes, so that tests hold whole sessions over loopback UDP
 * without changing the host's interfaces or routes. EngineFixture ties the parts together: it
 * passes the manager pointers to its own members, starts it and waits for the adapter. A test
 * gives the fixture the port of its gateway, drives the manager, and reads the outcome from the
 * device, the notifier and the log file. The notifier and the directory lock their records and
 * return copies, since the manager's tasks may report while a test reads.
 */
#pragma once

// What the engine's tests share: a real zelvane-gateway process on loopback, the in-memory adapter
// and directory, a notifier that records, and a manager wired to them.

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "engine/manager.h"
#include "fake/fake_device.h"
#include "fake/fake_resume_watcher.h"
#include "gateway_io.h"
#include "support/file_logger.h"
#include "support/test_support.h"

// POSIX leaves this declaration to the program. The child's execve passes it on, so the gateway
// inherits the test's environment.
extern char** environ;

namespace zelvane::engine::fixture {

using namespace std::chrono_literals;
using platform::fake::FakeDevice;
using platform::fake::FakeRoute;

inline common::IpNetwork Net(const char* text) { return *common::ParseIpNetwork(text); }
inline common::IpAddress Ip(const char* text) { return *common::ParseIpAddress(text); }

// Binds a loopback socket to learn a port number and closes it at once, so that the gateway can
// bind the same number. A test may also leave the port unbound when it needs a peer that never
// answers.
inline int FreeUdpPort() {
  const auto bound = zelvane::testing::BindLoopbackUdp();
  ::close(bound.fd);
  return bound.port;
}

// A zelvane-gateway process for one test, ended by PID.
class Gateway {
 public:
  Gateway(const zelvane::testing::TempDir& dir, std::vector<std::string> extra = {}) : port_(FreeUdpPort()) {
    control_ = (dir / "gateway.sock").string();
    log_ = (dir / "gateway.log").string();
    std::vector<std::string> args = {ZELVANE_GATEWAY_BINARY, "--listen", "127.0.0.1:" + std::to_string(port_),
                                     "--user", "alice:secret", "--control", control_, "--log", log_};
    args.insert(args.end(), extra.begin(), extra.end());
    // The pointers refer into args, which must not change from here on, and execve needs the
    // closing null. All of it is built before the fork because the child of a process with several
    // threads must not allocate before its exec.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The gateway ends with the test even when it crashes before this destructor runs (the signal
    // follows the forking thread: the test's own, which lives as long as the test).
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // If the parent died between the fork and the prctl, its death signal will never come. The
      // child then has another parent, so the comparison fails and it ends by itself.
      if (::getppid() != parent) ::_exit(1);
      ::execve(argv[0], argv.data(), environ);
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0);
    // Waits for the line that shows the socket is bound, for about 2 s at most (200 polls of 10
    // ms), so that a test's first OPEN does not go to a closed port.
    for (int i = 0; i < 200 && zelvane::testing::ReadFile(log_).find("Gateway listening") == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  // Blocks until the process has ended, which leaves no zombie and no writer in the directory when
  // the test's TempDir, declared before the gateway, is removed.
  ~Gateway() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  int Port() const { return port_; }
  // Sends one command over the control socket and returns the reply. The result is dereferenced
  // unchecked, so the gateway must be up and answering.
  std::string Control(const std::string& command) const { return *gateway::SendControlCommand(control_, command); }
  std::string Log() const { return zelvane::testing::ReadFile(log_); }

 private:
  pid_t pid_ = 0;
  int port_;
  std::string control_;
  std::string log_;
};

// Keeps notifications in order of arrival as pairs of text: reason and message for a reconnect,
// status and message for a change of state.
class RecordingNotifier final : public StatusNotifier {
 public:
  void NotifyReconnectRequired(const std::string& reason, const std::string& message) override {
    std::lock_guard lock(mutex_);
    reconnects_.emplace_back(reason, message);
  }
  void NotifyStatusChange(const Status& status) override {
    std::lock_guard lock(mutex_);
    // The other fields are not kept; a test that needs the session ID or the server asks the
    // manager's GetStatus().
    statuses_.emplace_back(status.status, status.message);
  }
  std::vector<std::pair<std::string, std::string>> Reconnects() const {
    std::lock_guard lock(mutex_);
    return reconnects_;
  }
  std::vector<std::pair<std::string, std::string>> Statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> reconnects_;
  std::vector<std::pair<std::string, std::string>> statuses_;
};

// The directory as the engine sees it: a physical interface the test sets, and the exclusive
// routes kept in memory.
class FakeServerDirectory final : public ServerDirectory {
 public:
  std::string ResolveServerIP(const std::string&) override { return ""; }
  // Empty until the test calls SetPhysicalGateway().
  std::optional<platform::PhysicalInterfaceInfo> PhysicalInterface() override {
    std::lock_guard lock(mutex_);
    return physical_;
  }
  void AddNetworkChangeCallback(std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    callbacks_.push_back(std::move(callback));
  }
  common::Error AddExclusiveRoute(const common::IpNetwork& destination, const common::IpAddress& gateway) override {
    std::lock_guard lock(mutex_);
    // The key is the text of the pair, so adding the same route twice leaves one entry, and one
    // removal clears it.
    exclusive_.insert(destination.ToString() + " via " + gateway.to_string());
    return common::Error();
  }
  common::Error RemoveExclusiveRoute(const common::IpNetwork& destination, const common::IpAddress& gateway) override {
    std::lock_guard lock(mutex_);
    // Erasing a route that is not there does nothing and gives the same result as a real removal.
    exclusive_.erase(destination.ToString() + " via " + gateway.to_string());
    return common::Error();
  }

  void SetPhysicalGateway(const char* gateway) {
    std::lock_guard lock(mutex_);
    physical_ = platform::PhysicalInterfaceInfo{"eth0", 2, 2, *common::ParseIpAddress(gateway),
                                                *common::ParseIpAddress("192.0.2.20")};
  }
  std::set<std::string> ExclusiveRoutes() const {
    std::lock_guard lock(mutex_);
    return exclusive_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<platform::PhysicalInterfaceInfo> physical_;
  std::vector<std::function<void()>> callbacks_;
  std::set<std::string> exclusive_;
};

// The manager is given pointers to tun, directory, dialer and resume_watcher, so it is declared
// after them and destroyed before them.
struct EngineFixture {
  zelvane::testing::TempDir dir;
  common::LoggerPtr log;
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
  // Each call returns the same object, so the device a test inspects is the one the engine
  // configures. Capturing this is sound because the fixture can be neither copied nor moved.
  TunSubsystem tun{[this] { return common::Result<std::shared_ptr<platform::Device>>(device); }};
  std::unique_ptr<platform::DatagramDialer> dialer = platform::NewDatagramDialer();
  RecordingNotifier notifier;
  FakeServerDirectory directory;
  platform::fake::FakeResumeWatcher resume_watcher;
  std::unique_ptr<Manager> manager;

  // A setting that is zero or empty in overrides gets a test default, so a test cannot ask for
  // zero: a heartbeat of 60 s stays, one of 0 becomes 200 ms. Address, port, user name and
  // encryption are replaced whatever overrides holds.
  explicit EngineFixture(int port, ManagerConfig overrides = {}, EngineTimings timings = FastTimings(),
                         const common::Clock* clock = &common::SystemClock()) {
    log = zelvane::testing::FileLogger(dir / "engine.log");
    tun.Initialize(log);
    ManagerConfig settings = overrides;
    settings.server_address = "127.0.0.1";
    settings.server_port = port;
    settings.username = "alice";
    if (settings.password.empty()) settings.password = "secret";
    settings.encryption = protocol::EncryptionMethod::Xor;
    if (settings.timeout.count() == 0) settings.timeout = 3s;
    if (settings.retry_count == 0) settings.retry_count = 3;
    if (settings.retry_interval.count() == 0) settings.retry_interval = 300ms;
    if (settings.heartbeat_interval.count() == 0) settings.heartbeat_interval = 200ms;
    manager = std::make_unique<Manager>(
        ManagerDependencies{.log = log, .tun = &tun, .directory = &directory, .dialer = dialer.get(),
                            .resume_watcher = &resume_watcher, .clock = clock,
                            .timings = timings},
        settings);
    // Attached before Start(), so that anything reported during the start is recorded as well.
    manager->SetStatusNotifier(&notifier);
    EXPECT_FALSE(manager->Start());
    // The adapter may come up after Start() has returned. This polls for about 1 s (200 times 5
    // ms) and then goes on either way.
    for (int i = 0; i < 200 && !device->IsUp(); ++i) std::this_thread::sleep_for(5ms);
  }
  // A test may have reset the manager itself, and then nothing is left to end. Otherwise the
  // session ends first, while the notifier and the fakes still exist.
  ~EngineFixture() {
    if (!manager) return;
    manager->Disconnect();
    manager.reset();
  }
  // Shortens the waits so that timeouts show within about a second: silence of 600 ms, checked
  // every 100 ms, is noticed after some 600 to 700 ms. Fields not set here keep their defaults.
  static EngineTimings FastTimings() {
    EngineTimings timings;
    timings.read_deadline = 100ms;
    timings.tun_start_initial_delay = 0ms;
    timings.tun_ready_timeout = 1s;
    timings.heartbeat_check_interval = 100ms;
    timings.heartbeat_timeout = 600ms;
    return timings;
  }
  // The tasks of connection attempts that have not ended yet (not those that live as long as the
  // manager).
  std::vector<std::string> RunningAttemptTasks() const {
    std::vector<std::string> running;
    for (const auto& task : manager->Tasks().Tasks()) {
      if (task.status == common::TaskStatus::Running && task.name != "traffic-stats-updater" && task.name != "tun-reader") {
        // A name is listed once per running task, so tasks of two overlapping attempts show up as
        // duplicates.
        running.push_back(task.name);
      }
    }
    return running;
  }
  // Polls for about 5 s. On false, RunningAttemptTasks() names what is still running.
  bool WaitForAttemptTasksToEnd() const {
    for (int i = 0; i < 500; ++i) {
      if (RunningAttemptTasks().empty()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::string Log() const { return zelvane::testing::ReadFile(dir / "engine.log"); }
};

}  // namespace zelvane::engine::fixture
