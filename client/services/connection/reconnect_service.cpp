/*
 * Restores a lost connection by running a chain of delayed steps: disconnect, a wait for the
 * network to settle, connect, then checks of AppState's status until the outcome is known. A
 * failed attempt is followed by another after a fixed delay, until one succeeds or kMaxAttempts is
 * reached. One Procedure object travels through the callbacks, and inProgress_ admits one
 * procedure at a time. The steps run one after another on a single timer, so nothing blocks the
 * event loop.
 */
#include "services/connection/reconnect_service.h"

#include <memory>

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("ReconnectService");

QString nameOf(const std::optional<Server>& server) { return server ? server->name : QStringLiteral("null"); }

}  // namespace

// Shared by the callbacks of one procedure and kept across its attempts; attempt counts from 1,
// and waitStarted is set anew whenever a connect is accepted.
struct ReconnectService::Procedure {
  QString reason;
  QString message;
  Done done;
  int attempt = 0;
  Clock::TimePoint waitStarted;
};

ReconnectService::ReconnectService(ConnectionManager& connections, AppState& appState, Clock& clock, Log& log)
    : connections_(connections), appState_(appState), clock_(clock), log_(log) {}

// The pending step captures this, so it must not fire after destruction. A procedure cut off here
// never calls its done.
ReconnectService::~ReconnectService() {
  if (timer_ != 0) clock_.stopTimer(timer_);
}

void ReconnectService::handleReconnectRequired(const QString& reason, const QString& message, Done done) {
  if (inProgress_) {
    log_.warning(kModule, QStringLiteral("Reconnection already in progress, ignoring new request"));
    // Queued, so the refused caller hears false from the event loop and not inside its own call;
    // with guard_ as context, the call is dropped once guard_ is gone.
    QMetaObject::invokeMethod(&guard_, [done] { if (done) done(false, QString()); }, Qt::QueuedConnection);
    return;
  }
  inProgress_ = true;
  // Without a current server, the one saved by an earlier procedure stays and is used again.
  if (const std::optional<Server>& current = appState_.currentServer()) {
    lastConnectedServer_ = current;
    log_.info(kModule, QStringLiteral("Saved current selected server for reconnection: ") + current->name);
  }
  auto procedure = std::make_shared<Procedure>();
  procedure->reason = reason;
  procedure->message = message;
  procedure->done = std::move(done);
  procedure->attempt = 1;
  runAttempt(procedure);
}

void ReconnectService::runAttempt(const std::shared_ptr<Procedure>& procedure) {
  const int n = procedure->attempt;
  log_.info(kModule, QStringLiteral("=== STARTING RECONNECTION PROCESS ==="));
  log_.info(kModule, QStringLiteral("Reason: ") + procedure->reason);
  log_.info(kModule, QStringLiteral("Message: ") + procedure->message);
  log_.info(kModule, QStringLiteral("Attempt: %1/%2").arg(n).arg(kMaxAttempts));
  log_.info(kModule, n == 1 ? QStringLiteral("Backoff strategy: Immediate reconnection (first attempt)")
                            : QStringLiteral("linux backoff strategy: 2s fixed delay applied before this attempt"));
  log_.info(kModule, QStringLiteral("====================================="));

  const auto settle = [this, procedure] {
    log_.info(kModule, QStringLiteral("Step 2: Waiting for network stability..."));
    after(kStabilityWait, [this, procedure] {
      log_.info(kModule, QStringLiteral("Step 2 completed: Network stability wait finished"));
      log_.info(kModule, QStringLiteral("Step 3: Setting up routing..."));
      log_.info(kModule, QStringLiteral("Step 3 completed: Routing setup finished"));
      reconnectStep(procedure);
    });
  };
  // Only the first attempt disconnects; a retry goes straight to the stability wait.
  if (n != 1) return settle();
  log_.info(kModule, QStringLiteral("Step 1: Disconnecting current connection..."));
  // ConnectionManager may answer after this service is gone, hence the weak pointer, checked
  // before any member is touched.
  connections_.disconnect([this, alive = std::weak_ptr<int>(life_), settle](bool disconnected) {
    if (alive.expired()) return;
    if (disconnected) {
      log_.info(kModule, QStringLiteral("Step 1 completed: Disconnect successful"));
    } else {
      // Not fatal: ConnectionManager also answers false when it was already disconnected, which is
      // no obstacle to connecting.
      log_.warning(kModule, QStringLiteral("Step 1 warning: Disconnect returned false"));
      log_.warning(kModule, QStringLiteral("Disconnect failed, but continuing with reconnection"));
    }
    settle();
  });
}

void ReconnectService::reconnectStep(const std::shared_ptr<Procedure>& procedure) {
  log_.info(kModule, QStringLiteral("Step 4: Attempting to reconnect..."));
  // The saved server wins over the current one, so a selection made during the procedure does not
  // redirect it.
  const std::optional<Server> server = lastConnectedServer_ ? lastConnectedServer_ : appState_.currentServer();
  if (!server) {
    log_.error(kModule, QStringLiteral("Step 4 failed: No server information available for reconnection"));
    log_.error(kModule, QStringLiteral("Debug: serverInfo=null, _lastConnectedServer=") + nameOf(lastConnectedServer_) +
                            QStringLiteral(", appState.selectedServer=") + nameOf(appState_.currentServer()));
    // Counts as a failed attempt, so a server selected before the next one can still be used.
    return attemptEnded(procedure, false);
  }
  // Must come before connect, which takes its target from AppState's current server.
  appState_.selectServer(*server, ServerSelectionSource::SystemDefault);
  log_.info(kModule, QStringLiteral("Selected server for reconnection: ") + server->name);
  connections_.connect([this, alive = std::weak_ptr<int>(life_), procedure, server = *server](bool accepted) {
    if (alive.expired()) return;
    if (!accepted) {
      log_.error(kModule, QStringLiteral("Step 4 failed: Connection request failed"));
      return attemptEnded(procedure, false);
    }
    log_.info(kModule, QStringLiteral("Connection request sent successfully, waiting for actual connection result..."));
    log_.info(kModule, QStringLiteral("Waiting for connection result, timeout: 30s"));
    // An accepted request is not yet a connection; the time limit for the result starts here,
    // separately for each attempt.
    procedure->waitStarted = clock_.now();
    waitForResult(procedure, server);
  });
}

// Looks at the status one interval from now and re-arms itself while the state is in between. The
// limit is tested only in that case, so a Connected seen after the limit still succeeds, and the
// wait can overrun it by about one interval.
void ReconnectService::waitForResult(const std::shared_ptr<Procedure>& procedure, const Server& server) {
  after(kResultCheckInterval, [this, procedure, server] {
    bool success = false;
    switch (appState_.status()) {
      case ConnectionStatus::Connected:
        log_.info(kModule, QStringLiteral("Connection successful detected"));
        success = true;
        break;
      // Ends the attempt at once, without using up the rest of the time limit; ConnectionManager's
      // own 15 s connect time-out shows up here as an error.
      case ConnectionStatus::Error:
        log_.error(kModule, QStringLiteral("Connection failed detected: ") + appState_.message());
        break;
      case ConnectionStatus::Disconnected:
        log_.error(kModule, QStringLiteral("Unexpected disconnection detected during connection wait"));
        break;
      case ConnectionStatus::Connecting:
      case ConnectionStatus::Disconnecting:
        if (clock_.now() - procedure->waitStarted < kResultTimeout) return waitForResult(procedure, server);
        log_.error(kModule, QStringLiteral("Connection result wait timed out after 30s"));
        break;
    }
    if (success) {
      log_.info(kModule, QStringLiteral("Step 4 completed: Reconnection successful to server ") + server.name);
      lastConnectedServer_ = server;
    } else {
      log_.error(kModule, QStringLiteral("Step 4 failed: Connection authentication failed or timed out"));
    }
    attemptEnded(procedure, success);
  });
}

void ReconnectService::attemptEnded(const std::shared_ptr<Procedure>& procedure, bool success) {
  const int n = procedure->attempt;
  if (success) {
    log_.info(kModule, QStringLiteral("Reconnection completed successfully on attempt %1").arg(n));
    return finish(procedure, true);
  }
  log_.error(kModule, QStringLiteral("Reconnection attempt %1 failed").arg(n));
  // Attempts count from 1, so the attempt numbered kMaxAttempts is the last and no delay follows
  // it.
  if (n >= kMaxAttempts) {
    log_.error(kModule, QStringLiteral("Maximum reconnection attempts reached, giving up"));
    return finish(procedure, false);
  }
  log_.info(kModule, QStringLiteral("linux platform: Using fixed 2s delay"));
  // The count is printed with an "s", so kRetryDelay has to stay in seconds.
  log_.info(kModule, QStringLiteral("Waiting %1s before next retry attempt (attempt %2/%3)...")
                         .arg(kRetryDelay.count())
                         .arg(n + 1)
                         .arg(kMaxAttempts));
  // The stability wait follows this delay, so a retry's connect starts after both.
  after(kRetryDelay, [this, procedure] {
    ++procedure->attempt;
    runAttempt(procedure);
  });
}

void ReconnectService::finish(const std::shared_ptr<Procedure>& procedure, bool success) {
  // Cleared before done runs, so done may start a new procedure without being refused.
  inProgress_ = false;
  if (Done done = std::move(procedure->done)) done(success, QString());
}

// timer_ holds one id, so a step must be scheduled only when no other is pending; otherwise the
// destructor could not stop the earlier one.
void ReconnectService::after(std::chrono::milliseconds delay, std::function<void()> step) {
  timer_ = clock_.startTimer(delay, [this, step = std::move(step)] {
    // Reset before the step, since the step may schedule the next one and store its id here.
    timer_ = 0;
    step();
  });
}

}  // namespace zelvane::client
