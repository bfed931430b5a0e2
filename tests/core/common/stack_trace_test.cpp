#include "common/stack_trace.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/logger.h"
#include "support/files.h"

namespace zelvane::common {
namespace {

[[gnu::noinline]] StackTrace CaptureHere() { return StackTrace::Capture(); }

// Text names each frame by module and offset, what addr2line needs to tell the function and line.
TEST(StackTraceTest, TextHasOneNumberedModuleAndOffsetLinePerFrame) {
  const StackTrace trace = CaptureHere();
  const std::string text = trace.Text();
  std::istringstream lines(text);
  std::size_t index = 0;
  for (std::string line; std::getline(lines, line); ++index) {
    const std::string number = (index < 10 ? " " : "") + std::to_string(index) + "# ";
    EXPECT_EQ(line.substr(0, number.size()), number) << line;
    EXPECT_TRUE(std::regex_match(line.substr(number.size()), std::regex(R"(\S+\+0x[0-9a-f]+)"))) << line;
  }
  EXPECT_EQ(index, trace.Depth());
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^ 0# \S*common_tests\+0x[0-9a-f]+\n)"))) << text;
  // Code does not move: the same call site reads the same.
  const std::string again = CaptureHere().Text();
  EXPECT_EQ(again.substr(0, again.find('\n')), text.substr(0, text.find('\n')));
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The debug information is indexed once for the process: a state per thread would cost tens of MB
// for every thread that ever logs an error, and never be given back.
TEST(StackTraceTest, ResolvingOnNewThreadsDoesNotIndexTheDebugInformationAgain) {
  ASSERT_FALSE(CaptureHere().Frames(4).empty());
  const long before = ResidentKiB();
  for (int i = 0; i < 8; ++i) {
    std::thread([] {
      const auto frames = CaptureHere().Frames(4);
      EXPECT_NE(frames.at(0).function.find("CaptureHere"), std::string::npos) << frames.at(0).function;
    }).join();
  }
  EXPECT_LT(ResidentKiB() - before, 16 * 1024);
}

// What the first ERROR line of a process costs, measured in a process of its own (in this one
// earlier tests may already have walked stacks or read debug information). The child runs this
// same test with the probe variable set and writes "<resident KiB added> <us first> <us second>".
constexpr const char* kProbeVariable = "ZELVANE_ERROR_LINE_PROBE";

void ProbeErrorLine(const char* figures_path) {
  const zelvane::testing::TempDir dir;
  LoggerConfig config;
  config.outputs = {LogOutput{.type = "file", .path = (dir / "probe.log").string()}};
  config.stacktrace_level = "ERROR";
  const LoggerPtr log = *Logger::New(config);
  log->Info("warm-up");  // the file and the formatting are not what is measured
  const long before = ResidentKiB();
  const auto start = std::chrono::steady_clock::now();
  log->Error("first failure");
  const auto first = std::chrono::steady_clock::now();
  log->Error("second failure");
  const auto second = std::chrono::steady_clock::now();
  const long added = ResidentKiB() - before;
  const auto us = [](auto span) { return std::chrono::duration_cast<std::chrono::microseconds>(span).count(); };
  std::ofstream(figures_path) << added << ' ' << us(first - start) << ' ' << us(second - first) << '\n';
}

TEST(StackTraceTest, TheFirstErrorLineOfAProcessAddsLittleMemory) {
  if (const char* figures_path = std::getenv(kProbeVariable)) return ProbeErrorLine(figures_path);
  const zelvane::testing::TempDir dir;
  const std::string figures_path = (dir / "figures").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(kProbeVariable, figures_path.c_str(), 1);
    const char* argv[] = {"common_tests", "--gtest_filter=StackTraceTest.TheFirstErrorLineOfAProcessAddsLittleMemory",
                          nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  long added_kib = -1, first_us = -1, second_us = -1;
  std::ifstream(figures_path) >> added_kib >> first_us >> second_us;
  ASSERT_GE(first_us, 0) << "the probe wrote no figures";
  std::printf("first ERROR line of a process: resident +%ld KiB, %ld us; the next one %ld us\n", added_kib,
              first_us, second_us);
  EXPECT_LT(added_kib, 1024);
}

}  // namespace
}  // namespace zelvane::common
