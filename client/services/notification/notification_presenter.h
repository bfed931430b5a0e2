#pragma once

// The rules of the notification layer, kept out of QML: one notice at a time; a new one replaces
// the shown one at once (no exit animation); a notice leaves 2 s after it came, when its close
// button is pressed, or when it is swiped upwards. QML binds to `current`, plays the enter
// animation on `shown`, the exit animation on `leaving`, and calls finishLeaving() when that ends.
//
// States: nothing shown (current.valid false) -> shown -> leaving -> nothing shown; a new notice
// in any state goes straight to shown.

#include <chrono>

#include <QObject>

#include "core/clock.h"
#include "services/notification/notification_info.h"
#include "services/notification/notification_service.h"

namespace zelvane::client {

class NotificationPresenter : public QObject {
  Q_OBJECT
  Q_PROPERTY(zelvane::client::NotificationInfo current READ current NOTIFY currentChanged)
  Q_PROPERTY(bool leaving READ isLeaving NOTIFY leavingChanged)

 public:
  static constexpr std::chrono::milliseconds kShowTime{2000};
  // How the current notice goes: the reverse of its entry (time up, close button), or slid
  // upwards and faded out (swipe).
  enum class Exit { Reverse, SwipeUp };
  Q_ENUM(Exit)

  // Listens to `source` for the rest of its life; `clock` times the show time.
  NotificationPresenter(NotificationService& source, Clock& clock, QObject* parent = nullptr);
  ~NotificationPresenter() override;

  NotificationInfo current() const { return current_; }
  bool isLeaving() const { return leaving_; }

  // Whether a vertical drag of the card ends it: moved up by more than 2, or let go faster than
  // 500 per second upwards. Scene coordinates: upwards is negative.
  static bool isDismissingSwipe(double dy, double velocityY);

  void present(const NotificationInfo& notice);
  // The close button.
  Q_INVOKABLE void close();
  // A drag of the card, as it moves (velocity 0) or is let go. True when the notice now leaves;
  // false: QML puts the card back.
  Q_INVOKABLE bool drag(double dy, double velocityY);
  // The exit animation ended: the card is removed.
  Q_INVOKABLE void finishLeaving();

 Q_SIGNALS:
  // A new notice replaced whatever was shown: drop the old card at once, play the entry.
  void shown(const zelvane::client::NotificationInfo& notice);
  void leavingStarted(zelvane::client::NotificationPresenter::Exit exit);
  void currentChanged();
  void leavingChanged();

 private:
  void leave(Exit exit);
  void stopTimer();

  Clock& clock_;
  Clock::TimerId timer_ = 0;
  NotificationInfo current_;
  bool leaving_ = false;
};

}  // namespace zelvane::client
