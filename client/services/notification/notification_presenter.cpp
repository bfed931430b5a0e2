/*
 * Takes one notice at a time from shown to leaving to empty. The show timer, the close button and
 * a swipe all end in leave(), and finishLeaving() then empties the layer.
 */
#include "services/notification/notification_presenter.h"

#include <utility>

namespace zelvane::client {

NotificationPresenter::NotificationPresenter(NotificationService& source, Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock) {
  connect(&source, &NotificationService::notificationPosted, this, &NotificationPresenter::present);
}

// The timer's callback captures this, so it must not stay pending after destruction.
NotificationPresenter::~NotificationPresenter() { stopTimer(); }

bool NotificationPresenter::isDismissingSwipe(double dy, double velocityY) { return dy < -2.0 || velocityY < -500.0; }

void NotificationPresenter::present(const NotificationInfo& notice) {
  current_ = notice;
  const bool wasLeaving = std::exchange(leaving_, false);
  // The old notice's timer would cut the new one short: with notices at 0 and 1500 ms, the second
  // leaves at 3500 ms, not 2000.
  stopTimer();
  timer_ = clock_.startTimer(kShowTime, [this] {
    // This timer has fired, so its id is dropped before leave() can try to stop it.
    timer_ = 0;
    leave(Exit::Reverse);
  });
  Q_EMIT currentChanged();
  if (wasLeaving) Q_EMIT leavingChanged();
  Q_EMIT shown(current_);
}

void NotificationPresenter::close() { leave(Exit::Reverse); }

bool NotificationPresenter::drag(double dy, double velocityY) {
  if (!current_.valid() || leaving_ || !isDismissingSwipe(dy, velocityY)) return false;
  leave(Exit::SwipeUp);
  return true;
}

void NotificationPresenter::finishLeaving() {
  // Ignores a late call from an exit animation whose notice was replaced meanwhile, which would
  // otherwise remove the new one.
  if (!leaving_) return;
  stopTimer();
  current_ = {};
  leaving_ = false;
  Q_EMIT currentChanged();
  Q_EMIT leavingChanged();
}

void NotificationPresenter::leave(Exit exit) {
  if (!current_.valid() || leaving_) return;
  stopTimer();
  leaving_ = true;
  Q_EMIT leavingChanged();
  Q_EMIT leavingStarted(exit);
}

void NotificationPresenter::stopTimer() {
  if (timer_ != 0) clock_.stopTimer(std::exchange(timer_, 0));
}

}  // namespace zelvane::client

