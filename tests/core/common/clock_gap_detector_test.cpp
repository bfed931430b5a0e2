/*
 * Feeds a series of clock gaps to a detector with a 5 s threshold and compares its whole list of
 * answers with the expected one. The rows show that a sample is judged against a base that follows
 * the samples, so growth that comes in small steps never adds up to a resume.
 */
#include "common/clock_gap_detector.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvane::common {
namespace {

using namespace std::chrono_literals;

struct GapCase {
  const char* name;
  std::vector<std::chrono::nanoseconds> gaps;  // samples in order
  // Needs one entry per gap, because the vectors are compared as a whole, length included.
  std::vector<bool> resumed;                   // what each sample reports
};

class ClockGapDetectorTest : public ::testing::TestWithParam<GapCase> {};

TEST_P(ClockGapDetectorTest, ReportsOnlyAGrowthAboveTheThreshold) {
  // A new detector for each row, so its first sample has nothing to compare with and reports false
  // even at 3600 s.
  ClockGapDetector detector(5s);
  std::vector<bool> resumed;
  for (const auto gap : GetParam().gaps) resumed.push_back(detector.Observe(gap));
  EXPECT_EQ(resumed, GetParam().resumed);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, ClockGapDetectorTest,
    ::testing::Values(
        GapCase{"GapSteady", {120s, 120s, 120s}, {false, false, false}},
        GapCase{"SmallDriftEitherWay", {120s, 120s + 3ms, 120s + 1ms, 120s + 4s}, {false, false, false, false}},
        GapCase{"AtTheThresholdIsNoResume", {0s, 5s}, {false, false}},
        GapCase{"AJumpIsOneResume", {120s, 120s + 2min, 120s + 2min, 120s + 2min + 1ms}, {false, true, false, false}},
        GapCase{"AJumpAtTheFirstSampleIsOnlyTheBase", {3600s, 3600s}, {false, false}},
        GapCase{"TwoSleepsAreTwoResumes", {10s, 70s, 70s, 7270s}, {false, true, false, true}},
        GapCase{"DriftThatAddsUpSlowlyIsNoResume", {0s, 4s, 8s, 12s, 16s}, {false, false, false, false, false}},
        GapCase{"AShrinkingGapIsNoResume", {100s, 10s}, {false, false}}),
    [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvane::common
