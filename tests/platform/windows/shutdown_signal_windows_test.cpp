// The backend's stop signals on Windows. Ctrl+C reaches only a process with a console, so this
// suite runs under a pseudo-terminal (Wine then gives it one). Close, log-off and shutdown events
// of the console cannot be raised by a program.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shutdown_signal.h"
#include "support/file_logger.h"
#include "support/files.h"

namespace zelvane::app {
namespace {

using ::testing::HasSubstr;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ShutdownSignalTest, ACancelledRunStopsWithoutASignal) {
  testing::TempDir dir;
  const auto log = testing::FileLogger(dir / "log.json");
  ShutdownSignal signal;
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  EXPECT_EQ(signal.Wait(stop.get_token(), log), "service context cancelled");
  canceller.join();
  EXPECT_THAT(ReadAll(dir / "log.json"), HasSubstr("Service context cancelled, shutting down"));
}

TEST(ShutdownSignalTest, CtrlCInterruptsAndASecondOneIsSwallowedWhileShuttingDown) {
  ASSERT_NE(::GetConsoleWindow(), nullptr) << "the suite needs a console (run it under a pseudo-terminal)";
  testing::TempDir dir;
  const auto log = testing::FileLogger(dir / "log.json");
  {
    ShutdownSignal signal;
    // Already arrived before the wait: it is kept, not lost.
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(signal.Wait(std::stop_source().get_token(), log), "signal: interrupt");
    // During the shutdown that follows, another Ctrl+C must not end the process.
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_THAT(ReadAll(dir / "log.json"), HasSubstr(R"("message":"Received signal, shutting down")"));
  EXPECT_THAT(ReadAll(dir / "log.json"), HasSubstr(R"("signal":"interrupt")"));

  // A new run starts without the old signal.
  ShutdownSignal next;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(next.Wait(stop.get_token(), log), "service context cancelled");
}

// The program is of the GUI subsystem: log-off and shutdown reach it as messages to its windows.
TEST(ShutdownSignalTest, TheEndOfTheSessionTerminatesAndIsHeldUntilTheShutdownIsDone) {
  testing::TempDir dir;
  const auto log = testing::FileLogger(dir / "log.json");
  auto signal = std::make_optional<ShutdownSignal>();
  HWND window = ::FindWindowW(L"ZelvaneServiceShutdown", nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  std::atomic<bool> session_ended{false};
  std::thread session([&] {
    ::SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    session_ended = true;
  });
  EXPECT_EQ(signal->Wait(std::stop_source().get_token(), log), "signal: terminated");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(session_ended) << "the session ended while the shutdown ran";
  signal.reset();  // the shutdown is done
  session.join();
  EXPECT_TRUE(session_ended);
  EXPECT_EQ(::FindWindowW(L"ZelvaneServiceShutdown", nullptr), nullptr);
}

}  // namespace
}  // namespace zelvane::app
