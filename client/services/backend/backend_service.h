#pragma once

// Starts the privileged backend when it does not answer, waits until its API is ready, and on
// one exit path stops it. All lines are logged under the module "Backend". UI thread only.
//
// start: true when the backend is ready. A start already in progress is shared: later callers
// get the same result and no second launch happens. The executable is looked for beside the UI's
// program (the directory given at creation), then in the working directory; it is launched with
// administrator rights (BackendLauncher) and the readiness wait (ReadinessWait) runs. The start
// ends with false when nothing is found, when the launcher cannot start, when the launched
// process exits first (a declined prompt: the wait still runs on and decides `isRunning`), when
// the wait runs out, and with false and a refusal when the API port is held by another user's
// program. start and stop never throw; their callers hear of failures only through the result.
//
// stop: only a backend this service started (isRunning). POST /api/shutdown (2 s); a 2xx
// answer, a time-out or no connection count as stopped; another status terminates the launched
// process instead (which fails when an unprivileged UI faces a root backend: logged).
//
// Callbacks run from the event loop, never inside the call, and not at all once their `context`
// is destroyed. Destroying the service leaves the backend running.

#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/clock.h"
#include "core/log.h"
#include "services/backend/backend_listener_guard.h"
#include "services/backend/backend_start_result.h"
#include "services/backend/local_api_requests.h"
#include "services/backend/readiness_wait.h"
#include "services/platform/backend_launcher.h"
#include "services/platform/listener_owner_check.h"

namespace zelvane::client {

class BackendService final : public QObject {
  Q_OBJECT

 public:
  using StartDone = std::function<void(const BackendStartResult&)>;
  using StopDone = std::function<void()>;

  static constexpr std::chrono::milliseconds kShutdownLimit{2000};

  // `programDirectory`: where the UI's executable is (QCoreApplication::applicationDirPath()).
  BackendService(Log& log, Clock& clock, BackendLauncher& launcher, const ListenerOwnerCheck& owners,
                 LocalApiRequests& requests, QString programDirectory, QObject* parent = nullptr);
  ~BackendService() override;

  void start(QObject* context, StartDone done);
  void stop(QObject* context, StopDone done = {});
  void stopBackend(QObject* context, StopDone done = {}) { stop(context, std::move(done)); }

  bool isRunning() const { return running_; }
  bool isStarting() const { return starting_; }

 private:
  struct Waiter {
    QPointer<QObject> context;
    StartDone done;
  };

  QString locateExecutable() const;
  void launch(const QString& executable);
  void onExited(int exitCode);
  void onReadinessEnded(const BackendStartResult& result);
  // Tells every waiter of the pending start, once.
  void complete(const BackendStartResult& result);
  void endWait();
  void forgetProcess();

  Log& log_;
  Clock& clock_;
  BackendLauncher& launcher_;
  LocalApiRequests& requests_;
  BackendListenerGuard guard_;
  QString programDirectory_;
  std::unique_ptr<BackendProcess> process_;
  std::unique_ptr<ReadinessWait> wait_;
  bool running_ = false;
  bool starting_ = false;
  bool pendingOpen_ = false;
  std::vector<Waiter> waiters_;
};

}  // namespace zelvane::client
