#pragma once

// Waits for a starting backend to take API calls: up to 40 attempts, 500 ms apart, each a TCP
// connect to the API port (500 ms limit) and, when that succeeds, GET /api/health (20 s limit).
// A 2xx or 404 answer means ready; so does a port that accepts but whose health request fails,
// from attempt index 31 on (a backend still starting up). Before counting a listener as ready the
// guard checks that it is the system's; when it is not, the wait ends at once with the refusal.
// Every time limit and pause runs on the injected clock. UI thread; `done` is called once, from
// the event loop, unless the wait is cancelled or destroyed first. Once cancelled or done, the
// wait (its destructor included) uses none of the objects it was given, so it may outlive them.

#include <chrono>
#include <functional>

#include <QObject>
#include <QPointer>

#include "core/clock.h"
#include "core/log.h"
#include "services/backend/backend_listener_guard.h"
#include "services/backend/backend_start_result.h"
#include "services/backend/local_api_requests.h"

class QTcpSocket;

namespace zelvane::client {

class ReadinessWait final : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void(const BackendStartResult&)>;

  static constexpr int kAttempts = 40;
  static constexpr int kPortOpenCountsFrom = 31;
  static constexpr std::chrono::milliseconds kPause{500};
  static constexpr std::chrono::milliseconds kConnectLimit{500};
  static constexpr std::chrono::milliseconds kHealthLimit{20000};

  ReadinessWait(Log& log, Clock& clock, LocalApiRequests& requests, const BackendListenerGuard& guard,
                QObject* parent = nullptr);
  ~ReadinessWait() override;

  void run(Done done);
  // Ends the wait without calling `done`.
  void cancel();

 private:
  void attempt(int index);
  void askHealth(int index);
  void onHealthAnswer(int index, const LocalApiAnswer& answer);
  // A listener answered well enough: ready when it is the system's.
  void listenerCounts(int index, const QString& readyLine);
  void next(int index);
  void finish(const BackendStartResult& result);

  Log& log_;
  Clock& clock_;
  LocalApiRequests& requests_;
  const BackendListenerGuard& guard_;
  Done done_;
  Clock::TimerId timer_ = 0;
  QPointer<QTcpSocket> socket_;
  // The context of the pending health request: destroying it drops the request.
  QPointer<QObject> request_;
};

}  // namespace zelvane::client
