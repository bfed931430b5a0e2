#include "common/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/duration_format.h"

namespace zelvane::common {
namespace {

using namespace std::chrono;

// Runs the body with the process time zone set to `zone` (a POSIX TZ text needing no zone files).
class TimeZoneTest : public ::testing::Test {
 protected:
  void UseZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
};

// 2025-09-09T08:08:16.123Z, then one more second per case so the per-second zone cache is not hit.
SystemTime At(int extra_seconds) {
  return sys_days{year{2025} / 9 / 9} + hours{8} + minutes{8} + seconds{16 + extra_seconds} + milliseconds{123};
}

TEST_F(TimeZoneTest, LogTimestampsUseLocalTimeWithACompactOffset) {
  UseZone("CST-8");
  EXPECT_EQ(FormatLogTimestamp(At(0)), "2025-09-09T16:08:16.123+0800");
  EXPECT_EQ(FormatRfc3339(At(1)), "2025-09-09T16:08:17+08:00");
  EXPECT_EQ(FormatCompactLocal(At(2)), "20250909_160818");
  UseZone("UTC0");
  EXPECT_EQ(FormatLogTimestamp(At(3)), "2025-09-09T08:08:19.123Z");
  UseZone("NST+3:30");
  EXPECT_EQ(FormatLogTimestamp(At(4)), "2025-09-09T04:38:20.123-0330");
  EXPECT_EQ(FormatRfc3339Nano(At(5)), "2025-09-09T04:38:21.123-03:30");
}

TEST(DurationFormatTest, UsesTheShortestUnitsWithoutTrailingZeros) {
  const std::vector<std::pair<nanoseconds, std::string>> cases = {
      {0ns, "0s"},          {5ns, "5ns"},           {1500ns, "1.5µs"},       {250ms, "250ms"},
      {1500ms, "1.5s"},     {30s, "30s"},           {150s, "2m30s"},         {1h, "1h0m0s"},
      {3723500ms, "1h2m3.5s"}, {-2s, "-2s"},        {1001us, "1.001ms"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(FormatDuration(duration), text) << duration.count();
}

}  // namespace
}  // namespace zelvane::common
