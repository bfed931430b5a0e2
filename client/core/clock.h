#pragma once

// Time as the UI's components read it: a monotonic "now" for time limits and cooldowns, the
// wall clock for what is stored or sent as a date (cache ages, signed timestamps), and
// one-shot timers. The application's is QtClock (the event loop's timers); tests use a manual
// clock and move time instead of sleeping.

#include <chrono>
#include <functional>

#include <QtGlobal>

namespace zelvane::client {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;
  // 0 is never a timer's id.
  using TimerId = quint64;

  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;
  virtual WallTime wallNow() const = 0;
  // Calls `callback` once on the UI thread after `delay`; a delay of 0 (or less) means a later
  // step of the event loop, never inside this call.
  virtual TimerId startTimer(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
  // A timer that has fired, was stopped or is unknown is ignored.
  virtual void stopTimer(TimerId id) = 0;
};

}  // namespace zelvane::client
