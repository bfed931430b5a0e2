#pragma once

// Watches whether the backend is alive: every 10 seconds it asks GET /api/health (status 200
// counts; anything else, a time-out or no connection does not) and logs each change of that state
// under the module "AppLifecycle". Each check the backend answers calls the answered hook, which
// the API client's initialisation fills in, so the backend link comes up as soon as the backend
// answers; the hook is called on every such check and must do nothing when the link is up. A
// check still waiting for its answer when the next one is due lets that one pass. UI thread;
// the timer runs on the injected clock for the life of the service.

#include <chrono>
#include <functional>

#include <QObject>

#include "core/clock.h"
#include "core/log.h"
#include "services/backend/local_api_requests.h"

namespace zelvane::client {

class AppLifecycleService final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kCheckInterval{10000};
  static constexpr std::chrono::milliseconds kHealthLimit{20000};

  AppLifecycleService(Log& log, Clock& clock, LocalApiRequests& requests, QObject* parent = nullptr);
  ~AppLifecycleService() override;

  // Starts the periodic check, replacing one already running; the first check is one interval on.
  void init();
  void setBackendAnsweredHook(std::function<void()> hook) { answeredHook_ = std::move(hook); }
  // The state of the last check (false until one answers).
  bool backendRunning() const { return running_; }

 Q_SIGNALS:
  void backendRunningChanged(bool running);

 private:
  void schedule();
  void check();
  void onAnswer(const LocalApiAnswer& answer);

  Log& log_;
  Clock& clock_;
  LocalApiRequests& requests_;
  std::function<void()> answeredHook_;
  Clock::TimerId timer_ = 0;
  bool running_ = false;
  bool checking_ = false;
};

}  // namespace zelvane::client
