#include "windows/service_execution.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/file_logger.h"
#include "support/files.h"
#include "windows/scm_service_manager.h"
#include "windows/service_control_windows.h"

namespace zelvane::platform::windows {
namespace {

using namespace std::chrono_literals;

struct Status {
  DWORD state;
  DWORD accepted;
  bool operator==(const Status&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Status& status) {
  return out << "{" << status.state << ", " << status.accepted << "}";
}

constexpr DWORD kAll = ServiceExecution::kAcceptedControls;

// A main function that runs until it is told to stop.
common::Error RunUntilStopped(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  stopped.wait(lock, stop, [] { return false; });
  return common::Error();
}

class ServiceExecutionTest : public ::testing::Test {
 protected:
  std::vector<Status> Execute(ServiceControl::ServiceMain main, std::vector<DWORD> controls) {
    std::vector<Status> reported;
    ServiceExecution execution(log_, std::move(main), [&](DWORD state, DWORD accepted) { reported.push_back({state, accepted}); },
                               {.start_delay = 10ms, .stop_wait = 300ms, .interrogate_gap = 1ms});
    for (DWORD control : controls) execution.Control(control);  // queued: followed in order once running
    execution.Execute();
    return reported;
  }
  bool Logged(const std::string& text) {
    for (const auto& line : testing::ReadLines(logs_ / "service.log")) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  testing::TempDir logs_;
  common::LoggerPtr log_ = testing::FileLogger(logs_ / "service.log");
};

TEST_F(ServiceExecutionTest, PauseContinueAndInterrogateOnlyReportStatesUntilTheStop) {
  bool saw_stop = false;
  const auto reported = Execute(
      [&](std::stop_token stop) {
        RunUntilStopped(stop);
        saw_stop = true;
        return common::Error();
      },
      {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE, SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_INTERROGATE, 200,
       SERVICE_CONTROL_STOP});
  EXPECT_EQ(reported, (std::vector<Status>{{SERVICE_START_PENDING, 0},
                                           {SERVICE_RUNNING, kAll},
                                           {SERVICE_PAUSE_PENDING, kAll},
                                           {SERVICE_PAUSED, kAll},
                                           {SERVICE_CONTINUE_PENDING, kAll},
                                           {SERVICE_RUNNING, kAll},
                                           {SERVICE_PAUSE_PENDING, kAll},
                                           {SERVICE_PAUSED, kAll},
                                           {SERVICE_PAUSED, kAll},  // interrogated: the current state, twice
                                           {SERVICE_PAUSED, kAll},
                                           {SERVICE_STOP_PENDING, 0}}));
  EXPECT_TRUE(saw_stop);
  EXPECT_TRUE(Logged("\"message\":\"Windows service started successfully\""));
  EXPECT_TRUE(Logged("Unexpected service command"));
  EXPECT_TRUE(Logged("\"command\":200"));
  EXPECT_TRUE(Logged("Received stop/shutdown signal from SCM"));
  EXPECT_TRUE(Logged("Main function stopped gracefully"));
}

TEST_F(ServiceExecutionTest, AShutdownStopsLikeAStop) {
  const auto reported = Execute(RunUntilStopped, {SERVICE_CONTROL_SHUTDOWN});
  EXPECT_EQ(reported.back(), (Status{SERVICE_STOP_PENDING, 0}));
  EXPECT_TRUE(Logged("Main function stopped gracefully"));
}

TEST_F(ServiceExecutionTest, AMainFunctionThatEndsByItselfEndsTheService) {
  const struct {
    ServiceControl::ServiceMain main;
    std::string logged;
  } cases[] = {
      {[](std::stop_token) { return common::Error(); }, ""},
      {[](std::stop_token) { return common::MakeError("no configuration"); }, "Service main function error"},
      {[](std::stop_token) -> common::Error { throw std::runtime_error("bad state"); }, "Service main function panic"},
  };
  for (const auto& c : cases) {
    const auto reported = Execute(c.main, {});
    EXPECT_EQ(reported, (std::vector<Status>{{SERVICE_START_PENDING, 0}, {SERVICE_RUNNING, kAll}}));
    EXPECT_TRUE(Logged("Main function stopped, stopping service"));
    if (!c.logged.empty()) {
      EXPECT_TRUE(Logged(c.logged)) << c.logged;
    }
  }
}

TEST_F(ServiceExecutionTest, AMainFunctionThatIgnoresTheStopIsLeftAfterTheWait) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  const auto begun = std::chrono::steady_clock::now();
  Execute(
      [release](std::stop_token) {
        while (!*release) std::this_thread::sleep_for(5ms);
        return common::Error();
      },
      {SERVICE_CONTROL_STOP});
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 300ms);
  EXPECT_TRUE(Logged("Main function stop timeout"));
  *release = true;  // lets the detached thread end before the process does
}

TEST(WindowsServiceControl, UsageNamesTheWindowsProgramAndATestRunIsNoService) {
  WindowsServiceControl control;
  EXPECT_NE(control.ServiceUsage().find("  zelvane-service.exe install C:\\ProgramData\\Zelvane\\config.yaml\n"),
            std::string::npos)
      << control.ServiceUsage();
  EXPECT_FALSE(control.IsRunningAsService());
}

TEST(ServiceCommandLine, QuotesThePathsOnly) {
  const ServiceSpec spec{.name = "ZelvaneService",
                         .command_line = {"C:\\Program Files\\Zelvane\\zelvane-service.exe", "--config",
                                          "C:\\ProgramData\\Zelvane\\config.yaml"}};
  EXPECT_EQ(ServiceCommandLine(spec),
            L"\"C:\\Program Files\\Zelvane\\zelvane-service.exe\" --config \"C:\\ProgramData\\Zelvane\\config.yaml\"");
}

}  // namespace
}  // namespace zelvane::platform::windows
