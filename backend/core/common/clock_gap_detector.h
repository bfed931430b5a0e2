#pragma once

#include <chrono>

namespace zelvane::common {

// Tells a resume from sleep by the gap between a clock that runs through a suspend and one that
// stops during it (Linux: CLOCK_BOOTTIME and CLOCK_MONOTONIC). While the machine runs the gap is
// steady but for tiny drift; after a sleep it has grown by the time slept.
class ClockGapDetector {
 public:
  explicit ClockGapDetector(std::chrono::nanoseconds threshold) : threshold_(threshold) {}

  // Takes the gap as it is now. True when it grew by more than the threshold since the previous
  // sample; the first sample only sets the base.
  bool Observe(std::chrono::nanoseconds gap) {
    const bool jumped = based_ && gap - last_ > threshold_;
    last_ = gap;
    based_ = true;
    return jumped;
  }

 private:
  std::chrono::nanoseconds threshold_;
  std::chrono::nanoseconds last_{0};
  bool based_ = false;
};

}  // namespace zelvane::common
