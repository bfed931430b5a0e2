/*
 * Drives the limiter with made-up time points, so no test has to sleep. Admit returns nothing when
 * a line must be held back, and otherwise the number of calls the line stands for, itself
 * included. The later tests fill the key table to show that a live key is not pushed out by a new
 * one.
 */
#include "common/log_rate_limiter.h"

#include <gtest/gtest.h>

#include <set>

namespace zelvane::common {
namespace {

using namespace std::chrono_literals;
using TimePoint = LogRateLimiter::Clock::time_point;

TEST(LogRateLimiterTest, AKeyGetsALineAnIntervalAfterItsLastWithTheCountHeldBack) {
  LogRateLimiter limiter(1s, 8);
  const TimePoint start{};
  EXPECT_EQ(limiter.Admit("a", start), 1u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(limiter.Admit("a", start + 999ms), std::nullopt);
  EXPECT_EQ(limiter.Admit("b", start + 999ms), 1u) << "keys are limited apart";
  EXPECT_EQ(limiter.Admit("a", start + 1s), 6u) << "the 5 held back and this one";
  EXPECT_EQ(limiter.Admit("a", start + 1500ms), std::nullopt) << "the interval starts at the last line";
  // Stands for the call refused at 1500 ms and this one.
  EXPECT_EQ(limiter.Admit("a", start + 5s), 2u);
}

TEST(LogRateLimiterTest, AFullTableMakesRoomOnlyFromKeysPastTheirInterval) {
  LogRateLimiter limiter(1s, 2);
  const TimePoint start{};
  EXPECT_EQ(limiter.Admit("a", start), 1u);
  EXPECT_EQ(limiter.Admit("b", start + 500ms), 1u);
  EXPECT_EQ(limiter.Admit("c", start + 900ms), std::nullopt) << "both keys are live";
  // The line for a was at 0, so its interval is over at exactly 1 s and its slot can be reused.
  EXPECT_EQ(limiter.Admit("c", start + 1s), 1u) << "a is forgotten";
  EXPECT_EQ(limiter.Admit("b", start + 1100ms), std::nullopt) << "b was kept";
  EXPECT_EQ(limiter.Admit("a", start + 1200ms), std::nullopt) << "no room while b and c are live";
  // The count is 1 because the refusal at 1200 ms found no slot to be counted in.
  EXPECT_EQ(limiter.Admit("a", start + 1500ms), 1u) << "b is forgotten, with what it held back";
}

TEST(LogRateLimiterTest, CallersCyclingThroughMoreKeysThanTheTableHoldsGetAtMostOneLinePerKeySlot) {
  constexpr std::size_t kKeys = 4;
  LogRateLimiter limiter(1s, kKeys);
  const TimePoint start{};
  std::set<std::string> logged;
  std::size_t lines = 0;
  for (int i = 0; i < 10'000; ++i) {
    const std::string key = "caller " + std::to_string(i % 50);
    // The last call comes at 9999 * 99 = 989,901 µs, so the first four keys keep their slots
    // throughout.
    if (limiter.Admit(key, start + std::chrono::microseconds(i * 99))) {  // all within 0.99 s
      ++lines;
      logged.insert(key);
    }
  }
  EXPECT_EQ(lines, kKeys);
  EXPECT_EQ(logged.size(), kKeys);
}

}  // namespace
}  // namespace zelvane::common
