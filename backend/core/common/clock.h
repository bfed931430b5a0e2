#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace zelvane::common {

// Where the engine and the directory take time from. Production code uses SystemClock(); tests use
// ManualClock and move time instead of sleeping.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  // Monotonic time, for ages and deadlines.
  virtual TimePoint Now() const = 0;
  // Calendar time, for time stamps that leave the process.
  virtual std::chrono::system_clock::time_point WallNow() const = 0;
};

const Clock& SystemClock();

// A clock that moves only when told to. Safe to read from other threads while a test moves it.
class ManualClock final : public Clock {
 public:
  TimePoint Now() const override { return TimePoint(std::chrono::nanoseconds(elapsed_.load())); }
  std::chrono::system_clock::time_point WallNow() const override {
    return wall_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(elapsed_.load()));
  }
  void Advance(std::chrono::nanoseconds step) { elapsed_.fetch_add(step.count()); }

 private:
  std::atomic<std::int64_t> elapsed_{0};  // nanoseconds since the clock's zero
  std::chrono::system_clock::time_point wall_ =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'757'404'096));  // 2025-09-09T08:28:16Z
};

}  // namespace zelvane::common
