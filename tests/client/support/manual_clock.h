#pragma once

// A Clock that moves only when a test says so. `advance` fires every timer that falls due, in
// order of due time (then of start), each at its own due time, including timers started by the
// callbacks it runs; `runDue` fires what is due now (the "later step" of zero-delay timers).
// The wall clock moves with it; `setWallNow` sets the date without firing anything.

#include <map>
#include <utility>

#include "core/clock.h"

namespace zelvane::client::testing {

class ManualClock final : public Clock {
 public:
  TimePoint now() const override { return now_; }
  WallTime wallNow() const override { return wallStart_ + (now_ - steadyStart_); }
  void setWallNow(WallTime wall) {
    wallStart_ = wall;
    steadyStart_ = now_;
  }

  TimerId startTimer(std::chrono::milliseconds delay, std::function<void()> callback) override {
    const TimerId id = ++lastId_;
    timers_.emplace(id, Timer{now_ + std::max(delay, std::chrono::milliseconds::zero()), std::move(callback)});
    return id;
  }
  void stopTimer(TimerId id) override { timers_.erase(id); }

  void advance(std::chrono::milliseconds step) {
    const TimePoint until = now_ + step;
    while (true) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.due <= until && (next == timers_.end() || it->second.due < next->second.due)) next = it;
      }
      if (next == timers_.end()) break;
      now_ = std::max(now_, next->second.due);
      std::function<void()> callback = std::move(next->second.callback);
      timers_.erase(next);
      callback();
    }
    now_ = until;
  }
  void runDue() { advance(std::chrono::milliseconds::zero()); }

  std::size_t pendingTimers() const { return timers_.size(); }

 private:
  struct Timer {
    TimePoint due;
    std::function<void()> callback;
  };

  TimePoint now_{std::chrono::hours(1)};
  TimePoint steadyStart_ = now_;
  // 2026-12-01T00:00:00Z: a fixed date, so stored ages do not depend on when the test runs.
  WallTime wallStart_{std::chrono::seconds(1796083200)};
  TimerId lastId_ = 0;
  std::map<TimerId, Timer> timers_;  // by id, so equal due times fire in start order
};

}  // namespace zelvane::client::testing
