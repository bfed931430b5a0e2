#pragma once

#include <QHash>
#include <QObject>

#include "core/clock.h"

class QTimer;

namespace zelvane::client {

// The application's clock: std::chrono::steady_clock and QTimer on the thread that owns it.
// Timers still pending when it is destroyed never fire.
class QtClock final : public QObject, public Clock {
  Q_OBJECT

 public:
  explicit QtClock(QObject* parent = nullptr);

  TimePoint now() const override;
  WallTime wallNow() const override;
  TimerId startTimer(std::chrono::milliseconds delay, std::function<void()> callback) override;
  void stopTimer(TimerId id) override;

 private:
  QHash<TimerId, QTimer*> timers_;
  TimerId lastId_ = 0;
};

}  // namespace zelvane::client
