/*
 * Runs one-shot timers as QTimer children of the clock, found by id in a hash that holds only
 * those neither fired nor stopped.
 */
#include "core/qt_clock.h"

#include <QTimer>

namespace zelvane::client {

QtClock::QtClock(QObject* parent) : QObject(parent) {}

Clock::TimePoint QtClock::now() const { return std::chrono::steady_clock::now(); }

Clock::WallTime QtClock::wallNow() const { return std::chrono::system_clock::now(); }

Clock::TimerId QtClock::startTimer(std::chrono::milliseconds delay, std::function<void()> callback) {
  // The first id is 1; 0 is just the starting value.
  const TimerId id = ++lastId_;
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  connect(timer, &QTimer::timeout, this, [this, id, callback = std::move(callback)] {
    // Forget the timer before the call, which may start or stop others.
    if (QTimer* fired = timers_.take(id)) fired->deleteLater();
    callback();
  });
  timers_.insert(id, timer);
  // A negative delay counts as zero: -5 ms becomes 0, and the callback still waits for the event
  // loop instead of running inside this call.
  timer->start(std::max(delay, std::chrono::milliseconds::zero()));
  return id;
}

void QtClock::stopTimer(TimerId id) {
  // An id that has fired, was stopped before or is unknown gives null here, so stopping it again
  // does nothing.
  if (QTimer* timer = timers_.take(id)) {
    timer->stop();
    timer->deleteLater();
  }
}

}  // namespace zelvane::client
