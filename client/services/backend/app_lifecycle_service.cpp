/*
 * Turns a self-renewing timer into a running or not-running state. Each tick re-arms the timer and
 * sends a health request; the answer is compared with the stored state, so only a change is logged
 * and signalled. Nothing is checked until init() is called.
 */
#include "services/backend/app_lifecycle_service.h"

namespace zelvane::client {

AppLifecycleService::AppLifecycleService(Log& log, Clock& clock, LocalApiRequests& requests, QObject* parent)
    : QObject(parent), log_(log), clock_(clock), requests_(requests) {}

AppLifecycleService::~AppLifecycleService() { clock_.stopTimer(timer_); }

void AppLifecycleService::init() {
  clock_.stopTimer(timer_);
  schedule();
}

void AppLifecycleService::schedule() {
  timer_ = clock_.startTimer(kCheckInterval, [this] {
    // Re-armed before the check, so ticks keep their spacing however long an answer takes.
    schedule();
    check();
  });
}

void AppLifecycleService::check() {
  // The 20 s limit exceeds the 10 s interval, so a request sent at one tick can still be open at
  // the next.
  if (checking_) return;
  checking_ = true;
  requests_.get(QStringLiteral("/health"), kHealthLimit, this, [this](const LocalApiAnswer& answer) {
    checking_ = false;
    onAnswer(answer);
  });
}

void AppLifecycleService::onAnswer(const LocalApiAnswer& answer) {
  const bool running = answer.answered && answer.status == 200;
  // running_ starts false, so a failed first check is silent.
  if (running != running_) {
    running_ = running;
    if (running) {
      log_.info(QStringLiteral("AppLifecycle"), QStringLiteral("Backend service is now running"));
    } else {
      log_.warning(QStringLiteral("AppLifecycle"), QStringLiteral("Backend service is no longer running"));
    }
    Q_EMIT backendRunningChanged(running);
  }
  if (running && answeredHook_) answeredHook_();
}

}  // namespace zelvane::client
