#include "common/stack_trace.h"

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zelvane::common {
namespace {

[[gnu::noinline]] StackTrace CaptureHere() { return StackTrace::Capture(); }

TEST(StackTraceTest, TextHasOneNumberedLinePerFrameAndReadsTheSameOnceCached) {
  std::vector<StackTrace> traces;
  for (int i = 0; i < 2; ++i) traces.push_back(CaptureHere());  // the same frames twice
  const StackTrace& first = traces[0];
  const std::string text = first.Text();
  EXPECT_EQ(traces[1].Text(), text);
  EXPECT_EQ(first.Text(), text);

  std::istringstream lines(text);
  std::size_t index = 0;
  for (std::string line; std::getline(lines, line); ++index) {
    const std::string number = (index < 10 ? " " : "") + std::to_string(index) + "# ";
    EXPECT_EQ(line.substr(0, number.size()), number) << line;
    EXPECT_GT(line.size(), number.size()) << line;
  }
  EXPECT_EQ(index, first.Depth());
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^ 0# .*CaptureHere.* at .*stack_trace_test\.cpp:\d+\n)")))
      << text;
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

}  // namespace
}  // namespace zelvane::common
