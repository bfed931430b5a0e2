/*
 * Carries out connect, disconnect, server switch and latency requests against the backend and
 * keeps the status shown in AppState in step with them. A connect prepares the server list and the
 * IP filter, sends the request, then follows the backend's status until it settles or the time-out
 * gives up; a switch is a disconnect, a pause and a connect. Answers arrive late and out of order,
 * so three marks decide whether one still counts: the current Attempt and its flags, the epoch of
 * status reads, and the number of the disconnect run. Code that changes the state by command has
 * to move the matching mark, or an old answer can overwrite the new state.
 */
#include "services/connection/connection_manager.h"

#include <type_traits>

#include <QPointer>

#include "core/errors/api_exception.h"
#include "models/interface_info.h"

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("ConnectionManager");
const QString kSelectModule = QStringLiteral("ConnectionManager.selectServer");
const QString kTimeoutText = QStringLiteral("Connection timeout, please check network connection or try again later");
const QString kTimeoutTextZh = QStringLiteral("连接超时，请检查网络连接或稍后重试");

// The text of an exception can be had only by rethrowing it. A null pointer must not be rethrown,
// so it falls through to the last return.
QString failureText(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("a failure of unknown type");
  }
  return QStringLiteral("no failure given");
}

std::exception_ptr asFailure(const ApiException& error) { return std::make_exception_ptr(error); }

// A backend call's answer handed to the named operation it runs in.
template <typename T>
ApiDone<T> relayTo(AsyncOperationManager::OperationPromise<T> promise) {
  return [promise](ApiResult<T> result) mutable {
    if (!result.ok()) return promise.fail(std::make_exception_ptr(result.error()));
    // A void result has no value to read, so the two cases need separate code at compile time.
    if constexpr (std::is_void_v<T>) {
      promise.finish();
    } else {
      promise.finish(result.value());
    }
  };
}

QString statusLogName(ConnectionStatus status) { return QStringLiteral("ConnectionStatus.") + connectionStatusName(status); }

}  // namespace

// One connect, from its start to the end of its connecting phase.
struct ConnectionManager::Attempt {
  quint64 id = 0;
  Done done;
  // Used for the elapsed times in the log; no decision depends on it.
  Clock::TimePoint requestSent;
  bool accepted = false;   // the backend took the connect request
  bool abandoned = false;  // given up before that: whatever it still brings is dropped
  // Several paths may want to answer the caller, such as a time-out and a status read that ends
  // later; the first one wins.
  bool answered = false;

  // Marks the attempt as answered and moves the callback out before running it, so a callback that
  // leads back here does not run a second time. An empty callback is skipped.
  void answer(bool ok) {
    if (answered) return;
    answered = true;
    if (Done call = std::move(done)) call(ok);
  }
};

ConnectionManager::ConnectionManager(ApiService& api, AppState& appState, const AuthService& auth,
                                     UnifiedServerService& servers, ServerListManager& serverLists,
                                     AsyncOperationManager& operations, ErrorHandler& errors, Clock& clock, Log& log,
                                     std::function<bool()> isEnglish, QObject* parent)
    : QObject(parent),
      api_(api),
      appState_(appState),
      auth_(auth),
      servers_(servers),
      serverLists_(serverLists),
      operations_(operations),
      errors_(errors),
      clock_(clock),
      log_(log),
      isEnglish_(std::move(isEnglish)) {}

// Gives up a running attempt without telling its caller, unlike dispose(), which answers false.
// The switch timer has to be stopped by itself, since stopTimers() leaves it alone.
ConnectionManager::~ConnectionManager() {
  stopTimers();
  stopTimer(switchTimer_);
  if (attempt_) attempt_->abandoned = true;
}

// ---- connect ----

void ConnectionManager::connect(Done done) {
  startConnect(localised(QStringLiteral("Connecting..."), QStringLiteral("正在连接..."), QStringLiteral("Connecting...")),
               std::move(done));
}

void ConnectionManager::startConnect(const QString& inBetweenText, Done done) {
  // A switch waiting in its pause counts as connecting, because its timer will start a connect of
  // its own.
  if (attempt_ || appState_.isConnected() || switchTimer_ != 0) {
    log_.warning(kModule, QStringLiteral("Connect blocked - already connecting or connected"));
    return later(std::move(done), false);
  }
  if (disconnecting_) {
    log_.warning(kModule, QStringLiteral("Connect blocked - disconnect in progress"));
    return later(std::move(done), false);
  }
  if (!appState_.hasServer()) {
    errors_.showWarning(localised(QStringLiteral("Please select a server first"), QStringLiteral("请先选择服务器"),
                                  QStringLiteral("请先选择服务器")));
    return later(std::move(done), false);
  }

  // A fallback timer left from an earlier time-out could otherwise fire during this attempt and
  // turn a fresh error into "Disconnected" too early.
  stopTimers();
  // Operations run under a name, and a name still in use refuses a new run (see `taken` in
  // sendConnect), so leftovers of earlier commands are cancelled first.
  operations_.cancelOperation(kConnectOperation);
  operations_.cancelOperation(kDisconnectOperation);
  operations_.cancelOperation(kCleanupOperation);
  // Status reads still under way describe the time before this connect; with a new epoch
  // readStatus() drops their answers.
  newEpoch();
  auto attempt = std::make_shared<Attempt>();
  attempt->id = ++lastAttempt_;
  attempt->done = std::move(done);
  attempt_ = attempt;
  Q_EMIT changed();
  appState_.updateConnectionStatus(ConnectionStatus::Connecting, inBetweenText);
  // One limit spans the whole attempt: the preparation, the request and the wait for the backend
  // to report Connected. Acceptance of the request alone does not stop it; a status read that
  // finds Connected does, as does any path through stopTimers().
  timeoutTimer_ = clock_.startTimer(kConnectTimeout, [this] {
    timeoutTimer_ = 0;
    connectTimedOut();
  });

  // The steps run strictly one after the other, each starting the next from its own answer. The
  // server list is required and ends the attempt when it fails; the IP filter is optional.
  ensureServerList(attempt, [this, attempt] {
    ensureIpFilter(attempt, [this, attempt] { sendConnect(attempt); });
  });
}

// Runs `next` once the domain's list is in the cache, its lookup result names a service type, and
// the backend has reloaded the list. A failure at any of these ends the attempt before a connect
// request is sent.
void ConnectionManager::ensureServerList(const std::shared_ptr<Attempt>& attempt, std::function<void()> next) {
  const auto fail = [this, attempt](const ApiException& error) {
    log_.error(kModule, QStringLiteral("Failed to ensure server list availability"), error.toString());
    connectFailed(attempt, asFailure(error), false);
  };
  const QString domain = auth_.domain();
  if (domain.isEmpty()) {
    // Not inside connect's own call: its caller hears the outcome from the event loop.
    QMetaObject::invokeMethod(
        &guard_,
        [attempt, fail] {
          // The attempt may have been given up, by a disconnect for example, between queuing this
          // call and running it.
          if (!attempt->abandoned) fail(ApiException(1002, QStringLiteral("domain_missing"),
                                                     QStringLiteral("No domain available for server list")));
        },
        Qt::QueuedConnection);
    return;
  }
  // The list itself is not used here. What matters is that the cache can supply one for the
  // domain; the reload below needs just the domain and the service type.
  servers_.getServerListFromCache(domain, &guard_, [this, attempt, domain, fail, next](ApiResult<QList<Server>> cached) {
    if (attempt->abandoned) return;
    if (!cached.ok()) {
      log_.warning(kModule,
                   QStringLiteral("Failed to get server list from cache, domain may need re-initialization: ") + domain);
      // The cache's own error is replaced by one that tells the user to log in again.
      return fail(ApiException(
          1004, QStringLiteral("domain_not_initialized"),
          QStringLiteral("Domain configuration not found. Please re-login to initialize server list.")));
    }
    const std::optional<LookupResult> lookup = serverLists_.getCachedLookupResult(domain);
    if (!lookup) {
      return fail(ApiException(1004, QStringLiteral("domain_not_cached"),
                               QStringLiteral("Domain config not cached for: ") + domain +
                                   QStringLiteral(". Please re-login to initialize domain config.")));
    }
    if (lookup->serviceType.isEmpty()) {
      return fail(ApiException(1004, QStringLiteral("invalid_service_type"),
                               QStringLiteral("Invalid service type in cached config for domain: ") + domain));
    }
    serverLists_.reloadServerListOnBackend(domain, lookup->serviceType, &guard_,
                                           [this, attempt, fail, next](ApiResult<void> reloaded) {
                                             if (attempt->abandoned) return;
                                             if (!reloaded.ok()) return fail(reloaded.error());
                                             log_.info(kModule, QStringLiteral("Server list ensured and backend "
                                                                               "notified for connect operation"));
                                             next();
                                           });
  });
}

// Runs `next` whether or not the filter could be reloaded; a failure is logged and the connect
// goes on. An attempt abandoned meanwhile is the exception: it stops here.
void ConnectionManager::ensureIpFilter(const std::shared_ptr<Attempt>& attempt, std::function<void()> next) {
  const QString domain = auth_.domain();
  if (domain.isEmpty()) {
    log_.warning(kModule, QStringLiteral("No domain available for IP filter, skipping"));
    return next();
  }
  log_.info(kModule, QStringLiteral("Ensuring IP filter available for domain: ") + domain);
  serverLists_.reloadIpFilterOnBackend(domain, &guard_, [this, attempt, domain, next](ApiResult<void> reloaded) {
    if (attempt->abandoned) return;
    if (reloaded.ok()) {
      log_.info(kModule, QStringLiteral("IP filter ensured and backend notified for connect operation"));
    } else {
      log_.warning(kModule, QStringLiteral("Failed to get IP filter for domain: ") + domain + QStringLiteral(" - ") +
                                reloaded.error().toString());
    }
    next();
  });
}

void ConnectionManager::sendConnect(const std::shared_ptr<Attempt>& attempt) {
  const QString username = auth_.username();
  // All three are required, and they are checked now instead of in startConnect() because the
  // login can change while the preparation runs.
  if (username.isEmpty() || auth_.password().isEmpty() || auth_.backendPassword().isEmpty()) {
    return connectFailed(attempt,
                         asFailure(ApiException(1001, QStringLiteral("credentials_missing"),
                                                QStringLiteral("User credentials not available"))),
                         false);
  }
  // The server current at this moment is sent, not the one that was current when the connect
  // began.
  const QString serverId = appState_.currentServer() ? appState_.currentServer()->id : QString();
  const BackendPassword encrypted = auth_.backendPassword();
  attempt->requestSent = clock_.now();
  const QPointer<ConnectionManager> self(this);
  using Answer = std::optional<QJsonObject>;
  // The answer takes two routes. The named operation has its own limit, kConnectLimit; when that
  // passes, connectFailed() abandons the attempt and the user sees an error. Should the backend
  // accept after that, the operation no longer reports it, but the callback below still sees it
  // and lateConnectAnswer() ends the unwanted session.
  const bool taken = operations_.executeNonBlocking<Answer>(
      [this, self, attempt, serverId, username, encrypted](AsyncOperationManager::OperationPromise<Answer> promise) {
        api_.connect(serverId, username, encrypted, &guard_,
                     [self, attempt, relay = relayTo(promise)](ApiResult<Answer> answer) {
                       // Seen here, before the named operation, which drops answers after its limit.
                       if (self && attempt->abandoned) self->lateConnectAnswer(answer);
                       relay(std::move(answer));
                     });
      },
      kConnectOperation, kConnectLimit, [self, attempt](OperationResult<Answer> result) {
        if (!self || attempt->abandoned) return;
        if (result.hasValue()) return self->connectAccepted(attempt, result.value());
        // Neither a value nor a failure means that the operation was cancelled, so a failure is
        // made up for connectFailed() to report.
        const std::exception_ptr failure =
            result.hasFailed() ? result.failure()
                               : std::make_exception_ptr(ApiException(1004, QStringLiteral("cancelled"),
                                                                      QStringLiteral("Connection request cancelled")));
        self->log_.error(kModule,
                         QStringLiteral("API connect call failed after %1ms").arg(self->elapsedMs(attempt->requestSent)),
                         failureText(failure));
        self->connectFailed(attempt, failure, result.timedOut());
      });
  // The name was still in use, so no request went out and the callback above will not run; the
  // attempt must be ended here or it would block later connects until the time-out.
  if (!taken) {
    connectFailed(attempt,
                  asFailure(ApiException(1004, QStringLiteral("unknown"),
                                         QStringLiteral("Connection failed: a connect request is still running"))),
                  false);
  }
}

void ConnectionManager::connectAccepted(const std::shared_ptr<Attempt>& attempt, const std::optional<QJsonObject>& data) {
  // From here the backend holds a session for this attempt, so giving it up must also end that
  // session. It has to be set before the status read: releaseAttempt() would otherwise abandon the
  // attempt and answer false as soon as the read finds Connected.
  attempt->accepted = true;
  log_.info(kModule,
            QStringLiteral("API connect call completed successfully in %1ms").arg(elapsedMs(attempt->requestSent)));
  // The interface details are optional; an answer without them is still an accepted connect.
  if (data && data->value(QStringLiteral("interface_info")).isObject()) {
    // Wall-clock seconds, whereas the elapsed times in this class are measured with clock_.now().
    const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch()).count();
    const InterfaceInfo info = InterfaceInfo::fromJson(data->value(QStringLiteral("interface_info")).toObject(), now);
    log_.debug(kModule, QStringLiteral("Received interface info from connect response - interface: ") +
                            info.interfaceName.value_or(QString()) + QStringLiteral(", local_ip: ") +
                            info.localIp.value_or(QString()) + QStringLiteral(", tun_ip: ") +
                            info.tunIp.value_or(QStringLiteral("empty")));
    appState_.updateInterfaceInfo(info);
  }
  // Acceptance does not mean connected, so the status is read at once. The callback runs even when
  // that read fails. The caller then hears true, meaning that the backend took the request;
  // whether the connection came up is seen in AppState.
  refreshStatus([this, attempt] {
    // A disconnect or the time-out may have answered false while the read was under way.
    if (attempt->answered) return;
    // Still ours: the poll follows it, also under a pushed error (the time-out settles that).
    if (attempt_ == attempt) startStatusPoll();
    attempt->answer(true);
  });
}

// Called for an attempt already given up. A failure left nothing behind at the backend, while a
// success created a session that nobody waits for and that has to be ended.
void ConnectionManager::lateConnectAnswer(const ApiResult<std::optional<QJsonObject>>& answer) {
  if (!answer.ok()) {
    log_.debug(kModule, QStringLiteral("Ignoring the failure of an abandoned connect request"));
    return;
  }
  if (attempt_) {
    // The newer connect's own request decides what the backend holds.
    log_.info(kModule, QStringLiteral("Ignoring the late success of an abandoned connect request"));
    return;
  }
  log_.warning(kModule,
               QStringLiteral("Backend accepted an abandoned connect request, ending the session it created"));
  endBackendSession();
}

void ConnectionManager::connectFailed(const std::shared_ptr<Attempt>& attempt, const std::exception_ptr& failure,
                                      bool timedOut) {
  // The attempt may have been settled by another path already; reporting it again would overwrite
  // the newer state.
  if (attempt->abandoned || attempt_ != attempt) return;
  stopTimers();
  // Moved before the error is shown, so that a status read already under way cannot replace it.
  newEpoch();
  const QString cause = failureText(failure);
  log_.error(kModule, QStringLiteral("Connection error occurred"), cause);
  // An error pushed by the backend keeps its own, more precise text. Otherwise a time-out is
  // recognised by the operation's flag or by the wording of the cause, so an exception text
  // containing "timeout" selects the time-out message even when `timedOut` is false.
  if (appState_.status() == ConnectionStatus::Error) {
    log_.info(kModule, QStringLiteral("Error state already set by _executeConnection, preserving detailed error "
                                      "information"));
  } else if (timedOut || cause.contains(QStringLiteral("timeout")) ||
             cause.contains(QStringLiteral("超时"))) {
    log_.error(kModule, QStringLiteral("Connection API timeout: Unable to send connection request after 10 seconds"),
               cause);
    appState_.updateConnectionStatus(ConnectionStatus::Error, localised(kTimeoutText, kTimeoutTextZh, kTimeoutText));
  } else {
    log_.error(kModule, QStringLiteral("Connection API failed"), cause);
    appState_.updateConnectionStatus(
        ConnectionStatus::Error,
        localised(QStringLiteral("Connection failed"), QStringLiteral("连接失败"), QStringLiteral("Connection failed")));
  }
  // Told before the caller hears false, so the notification comes first.
  errors_.handleApiError(failure, kModule);
  releaseAttempt(true);
}

// Settles an attempt that is still open when the overall limit passes. There are three cases: the
// status is already Connected, something else has replaced Connecting, or it is still Connecting
// and becomes an error.
void ConnectionManager::connectTimedOut() {
  if (!attempt_) return;
  if (appState_.isConnected()) {
    // A pushed status got there first; the poll goes on following it.
    releaseAttempt(false);
    // A poll already running is left as it is, since starting it again would push back its next
    // read.
    if (statusTimer_ == 0) startStatusPoll();
    return;
  }
  if (!appState_.isConnecting()) {
    // The backend's pushed word (an error, disconnected) stays shown; the connect is given up all
    // the same, or `connecting` would hold and refuse every later connect.
    log_.info(kModule, QStringLiteral("Connection timeout after 15 seconds, state already changed: ") +
                           statusLogName(appState_.status()));
    // Read before releaseAttempt(), which clears attempt_.
    const bool accepted = attempt_->accepted;
    stopTimers();
    newEpoch();
    releaseAttempt(true);
    if (accepted) endBackendSession();
    return;
  }
  log_.info(kModule, QStringLiteral("Connection timeout after 15 seconds, transitioning to error state"));
  log_.info(kModule, QStringLiteral("Handling connection timeout - cleaning up backend state"));
  // Kept for the end of this method, because attempt_ is gone after releaseAttempt().
  const bool accepted = attempt_->accepted;
  stopTimers();
  newEpoch();
  const QString text = localised(kTimeoutText, kTimeoutTextZh, kTimeoutText);
  appState_.updateConnectionStatus(ConnectionStatus::Error, text);
  errors_.handleApiError(ApiException(1001, QStringLiteral("timeout"), QStringLiteral("Connection timeout: ") + text),
                         kModule);
  releaseAttempt(true);
  // The backend took the request and is still building a session nobody waits for any more. One
  // it has not answered yet is handled when its answer comes (lateConnectAnswer).
  if (accepted) endBackendSession();
  // The error is shown for a while, then the state returns to Disconnected. If the status is no
  // longer Error by then, it is left alone; a new connect stops this timer beforehand.
  fallbackTimer_ = clock_.startTimer(kTimeoutFallback, [this] {
    fallbackTimer_ = 0;
    if (appState_.status() != ConnectionStatus::Error) return;
    appState_.updateConnectionStatus(
        ConnectionStatus::Disconnected,
        localised(QStringLiteral("Disconnected"), QStringLiteral("已断开连接"), QStringLiteral("Disconnected")));
    log_.info(kModule, QStringLiteral("Reset to disconnected state after timeout, ready for retry"));
  });
}

// Ends a session left by an abandoned connect without showing a disconnect: neither disconnecting_
// nor the status changes at the start. It has a name of its own, so it does not take the one a
// user's disconnect needs.
void ConnectionManager::endBackendSession() {
  const QPointer<ConnectionManager> self(this);
  runBackendDisconnect(kCleanupOperation, [self](OperationResult<void> result) {
        if (!self) return;
        if (result.hasFailed()) {
          self->log_.warning(kModule, QStringLiteral("Failed to end the abandoned connection on the backend: ") +
                                          failureText(result.failure()));
        }
        // No outcome, as after a cancel by startConnect(): the state now belongs to whoever
        // cancelled, so neither the epoch nor the status is touched.
        if (result.isNone()) return;
        self->newEpoch();
        // A status pushed or read while that session existed may show it; read the backend again.
        if (!self->attempt_ && !self->disconnecting_ && self->appState_.isConnected()) self->refreshStatus();
      });
}

// Shared by the user's disconnect and the clean-up, which differ in name and callback. False means
// that the name was in use and the request was not started, so the caller has to deal with `done`
// itself.
bool ConnectionManager::runBackendDisconnect(const QString& name, AsyncOperationManager::Done<void> done) {
  return operations_.executeNonBlocking<void>(
      [this](AsyncOperationManager::OperationPromise<void> promise) { api_.disconnect(&guard_, relayTo(promise)); }, name,
      kDisconnectLimit, std::move(done));
}

// ---- status ----

void ConnectionManager::refreshStatus(std::function<void()> done) { readStatus(std::nullopt, std::move(done)); }

// Reads the backend's status and applies it unless it is out of date. `before` is the state shown
// ahead of a failed disconnect, to be restored if the backend still reports it. `done` runs on
// every path, including failed and dropped reads, so callers must not take it as proof that the
// status was updated.
void ConnectionManager::readStatus(std::optional<PreviousState> before, std::function<void()> done) {
  // Remembered at the start and compared at the answer. A read begun before a disconnect, for
  // instance, could still say Connected after the disconnect has finished; newEpoch() has then
  // been called and the answer is dropped.
  const quint64 epoch = epoch_;
  api_.getStatus(&guard_, [this, epoch, before, done](ApiResult<ConnectionStatus> result) {
    if (!result.ok()) {
      errors_.handleApiError(result.error(), kModule);
    } else if (epoch != epoch_) {
      log_.debug(kModule, QStringLiteral("Dropping a status read that started before the last state change"));
    } else if (disconnecting_) {
      // The disconnect's own answer decides; a read now may still see the session it ends.
      log_.debug(kModule, QStringLiteral("Dropping a status read taken during a disconnect"));
    } else {
      const ConnectionStatus status = result.value();
      const bool inBetween = status == ConnectionStatus::Connecting || status == ConnectionStatus::Disconnecting;
      // An error stays visible while the backend is merely in between; a settled status may
      // replace it.
      if (appState_.status() == ConnectionStatus::Error && inBetween) {
        if (done) done();
        return;
      }
      // Without this the text of the failed command, such as "Disconnecting...", would be lost to
      // an empty message, and the time since which the user was connected would not be given back.
      if (before && before->status == status) {
        // The backend still holds what was shown before the command: shown as it was.
        appState_.updateConnectionStatus(status, before->message,
                                         before->connectedTime.isValid() ? std::optional(before->connectedTime)
                                                                         : std::nullopt);
      } else {
        // The status answer has no message: an unchanged status keeps its text, a new one has none.
        const std::optional<QString> message =
            status == appState_.status() ? std::nullopt : std::optional<QString>(QString());
        // With "Switching to X..." shown under Connecting, a read of Connecting passes none and
        // the text stays, while a read of Connected passes an empty string and clears it.
        appState_.updateConnectionStatus(status, message);
      }
      if (status == ConnectionStatus::Connected) {
        // The time-out has done its work, but a running poll goes on, so that a later loss of the
        // connection is noticed.
        stopTimer(timeoutTimer_);
        releaseAttempt(false);
      } else if (status == ConnectionStatus::Error || status == ConnectionStatus::Disconnected) {
        // Nothing is left to follow, so the poll stops too. An accepted attempt is released
        // without an answer here; connectAccepted() gives it.
        stopTimers();
        releaseAttempt(false);
        setDisconnecting(false);
      }
    }
    if (done) done();
  });
}

void ConnectionManager::startStatusPoll() {
  stopTimer(statusTimer_);
  statusTimer_ = clock_.startTimer(kStatusPollInterval, [this] {
    statusTimer_ = 0;
    // The timer fires once, so the next round is set up by hand. This comes before the read, so
    // that a read which finds the connection ended has a timer to stop.
    startStatusPoll();
    refreshStatus();
  });
}

// Looks for an in-between status that no command of this class stands behind, such as Connecting
// without an attempt, and lets the backend's answer correct it. It makes no guess of its own about
// the right state.
void ConnectionManager::checkAndFixStateInconsistency() {
  const ConnectionStatus status = appState_.status();
  if ((status == ConnectionStatus::Connecting && !attempt_) ||
      (status == ConnectionStatus::Disconnecting && !disconnecting_)) {
    log_.warning(kModule, QStringLiteral("Detected state inconsistency, fixing..."));
    refreshStatus();
  }
}

// ---- disconnect ----

void ConnectionManager::disconnect(Done done) {
  if (switchTimer_ != 0) {
    // The user wants to stay off: the pending switch does not connect.
    stopTimer(switchTimer_);
    log_.info(kModule, QStringLiteral("Server switch cancelled by disconnect"));
  }
  const PreviousState previous = currentState();
  // Only a settled state is worth restoring if the disconnect fails. During Connecting, for
  // example, there is none, and the backend's answer is shown without an old text.
  const bool idle = previous.status == ConnectionStatus::Connected || previous.status == ConnectionStatus::Error ||
                    previous.status == ConnectionStatus::Disconnected;
  runDisconnect(idle ? std::optional(previous) : std::nullopt, std::move(done));
}

void ConnectionManager::runDisconnect(std::optional<PreviousState> before, Done done) {
  if (disconnecting_ || appState_.status() == ConnectionStatus::Disconnected) return later(std::move(done), false);
  setDisconnecting(true);
  // Identifies this run. forceCleanupConnectionState() and dispose() raise the number, after which
  // the answer of this run changes nothing and its caller just hears false.
  const quint64 run = ++disconnectRun_;
  // Until its answer nothing else moves the state: no poll, and reads begun before are dropped.
  stopTimers();
  newEpoch();
  appState_.updateConnectionStatus(
      ConnectionStatus::Disconnecting,
      localised(QStringLiteral("Disconnecting..."), QStringLiteral("正在断开连接..."), QStringLiteral("Disconnecting...")));
  operations_.cancelOperation(kConnectOperation);
  // A connect in progress ends here; if the backend still takes it, that session is ended too.
  releaseAttempt(true);

  const QPointer<ConnectionManager> self(this);
  const bool taken = runBackendDisconnect(kDisconnectOperation, [self, run, before, done](OperationResult<void> result) {
        if (!self) return;
        if (run != self->disconnectRun_) {
          if (done) done(false);
          return;
        }
        self->log_.info(kModule, QStringLiteral("User requested disconnection"));
        // Needed a second time: reads begun while the disconnect ran carry the epoch set above,
        // and they would be accepted once disconnecting_ is false.
        self->newEpoch();
        if (result.hasValue()) {
          self->appState_.updateConnectionStatus(
              ConnectionStatus::Disconnected,
              self->localised(QStringLiteral("Disconnected"), QStringLiteral("已断开连接"), QStringLiteral("Disconnected")));
          // Cleared before the caller is told, because startConnect() refuses while it is set.
          self->setDisconnecting(false);
          if (done) done(true);
          return;
        }
        self->log_.warning(kModule, QStringLiteral("Disconnect failed, but resetting all flags to allow retry"));
        self->errors_.handleApiError(
            result.hasFailed() ? result.failure()
                               : std::make_exception_ptr(ApiException(1005, QStringLiteral("cancelled"),
                                                                      QStringLiteral("Disconnect request cancelled"))),
            kModule);
        // Has to come before the read below, since readStatus() drops answers while a disconnect
        // is marked as running.
        self->setDisconnecting(false);
        // The request may still have ended the session (a time-out), or the backend pushed its end
        // meanwhile: what is shown now comes from the backend, and the poll follows it again.
        self->startStatusPoll();
        self->readStatus(before, [done] {
          if (done) done(false);
        });
      });
  if (!taken) {
    // Only a run that cancelled was forgotten without ending: its name cannot be taken here.
    setDisconnecting(false);
    later(std::move(done), false);
  }
}

// ---- server choice ----

void ConnectionManager::selectServer(const Server& server, Done done) {
  const std::optional<Server>& current = appState_.currentServer();
  // Choosing the current server again is not a reconnect: nothing changes and the caller hears
  // false.
  if (current && current->id == server.id) return later(std::move(done), false);
  log_.info(kModule, QStringLiteral("User selected server: ") + logName(server) + QStringLiteral(", latency: ") +
                         QString::number(server.ping) + QStringLiteral("ms"));
  // The latest choice wins over a switch still waiting.
  stopTimer(switchTimer_);
  const QString switching = localised(QStringLiteral("Switching to ") + displayName(server) + QStringLiteral("..."),
                                      QStringLiteral("正在切换到 ") + displayName(server) + QStringLiteral("..."),
                                      QStringLiteral("Switching to ") + displayName(server) + QStringLiteral("..."));
  const ConnectionStatus status = appState_.status();
  if (status == ConnectionStatus::Connected) {
    log_.debug(kModule, QStringLiteral("Currently connected, switching to new server: ") + logName(server));
    // Taken before the next line overwrites status and text; a failed disconnect would otherwise
    // have "Switching to..." to restore instead of the connection the user still has.
    const PreviousState before = currentState();
    appState_.updateConnectionStatus(ConnectionStatus::Connecting, switching);
    return switchTo(server, kSwitchPauseConnected, before, std::move(done));
  }
  if (status == ConnectionStatus::Connecting) {
    log_.debug(kModule, QStringLiteral("Currently connecting, disconnecting first"));
    appState_.updateConnectionStatus(ConnectionStatus::Connecting, switching);
    // No earlier state is passed, since a half-built connection is nothing to return to.
    return switchTo(server, kSwitchPauseConnecting, std::nullopt, std::move(done));
  }
  // With no connection to end, the choice is stored at once. The two branches above leave that to
  // switchTo(), after the old session has ended. During a disconnect the choice is stored as well,
  // but startConnect() refuses and the caller hears false.
  appState_.selectServer(server, ServerSelectionSource::UserSelection);
  log_.debug(kModule, QStringLiteral("Current status: ") + statusLogName(status) +
                          QStringLiteral(", starting connection to new server: ") + logName(server));
  attemptConnection(
      server, localised(QStringLiteral("Connecting..."), QStringLiteral("正在连接..."), QStringLiteral("Connecting...")),
      std::move(done));
}

// Ends the old session, waits for `pause`, then selects the new server and connects. If the
// disconnect fails, the old server stays selected, matching the session that may still exist.
void ConnectionManager::switchTo(const Server& server, std::chrono::milliseconds pause,
                                 std::optional<PreviousState> before, Done done) {
  runDisconnect(std::move(before), [this, server, pause, done](bool disconnected) {
    if (!disconnected) {
      // Still on the old session (or unknown): a connect now would run beside it.
      log_.error(kModule, QStringLiteral("Error occurred during server switching process"),
                 QStringLiteral("disconnect failed"));
      if (done) done(false);
      return;
    }
    switchTimer_ = clock_.startTimer(pause, [this, server, done] {
      // Must be zero before the connect below, because startConnect() treats a running switch
      // timer as a connect in progress and would refuse.
      switchTimer_ = 0;
      appState_.selectServer(server, ServerSelectionSource::UserSelection);
      log_.debug(kModule, QStringLiteral("Starting connection to new server: ") + logName(server));
      const QString switching = localised(QStringLiteral("Switching to ") + displayName(server) + QStringLiteral("..."),
                                          QStringLiteral("正在切换到 ") + displayName(server) + QStringLiteral("..."),
                                          QStringLiteral("Switching to ") + displayName(server) + QStringLiteral("..."));
      attemptConnection(server, switching, done);
    });
  });
}

// Adds a log entry to the outcome of startConnect(). `connected` is true as soon as the backend
// has accepted the request.
void ConnectionManager::attemptConnection(const Server& server, const QString& inBetweenText, Done done) {
  startConnect(inBetweenText, [this, server, done](bool connected) {
    if (connected) {
      log_.info(kModule, QStringLiteral("Successfully connected to server: ") + logName(server));
    } else {
      log_.error(kModule, QStringLiteral("Failed to connect to server: ") + logName(server));
    }
    if (done) done(connected);
  });
}

// ---- latency ----

void ConnectionManager::pingServers(Done done) {
  log_.debug(kModule, QStringLiteral("Calling apiService.pingServers() through AsyncOperationManager"));
  const QPointer<ConnectionManager> self(this);
  const bool taken = operations_.executeNonBlocking<void>(
      [this](AsyncOperationManager::OperationPromise<void> promise) { api_.pingServers(&guard_, relayTo(promise)); },
      kPingOperation, kPingLimit, [self, done](OperationResult<void> result) {
        if (!self) return;
        if (result.hasValue()) {
          self->log_.debug(kModule, QStringLiteral("Server latency test request sent successfully"));
        } else if (result.hasFailed()) {
          // A time-out can come from the operation's own limit or from an ApiException of type
          // "timeout". Both are logged quietly without a notification, though the caller still
          // hears false; other failures are also reported to the user.
          bool timedOut = result.timedOut();
          try {
            std::rethrow_exception(result.failure());
          } catch (const ApiException& error) {
            timedOut = timedOut || error.type() == u"timeout";
          } catch (...) {
          }
          if (timedOut) {
            self->log_.debug(kModule, QStringLiteral("Ping servers operation timeout - continuing silently as backend "
                                                     "may still be processing"));
          } else {
            self->log_.error(kModule, QStringLiteral("Ping servers operation failed"), failureText(result.failure()));
            self->errors_.handleApiError(result.failure(), kModule);
          }
        }
        // A cancelled run logs nothing and counts as false.
        if (done) done(result.hasValue());
      });
  if (!taken) later(std::move(done), false);
}

// ---- clean-up ----

void ConnectionManager::forceCleanupConnectionState() {
  // Resets the client's side only: no disconnect is sent to the backend. If a connect request
  // given up here is accepted later, lateConnectAnswer() ends its session.
  log_.warning(kModule, QStringLiteral("Force cleaning connection state"));
  releaseAttempt(true);
  setDisconnecting(false);
  // Raised before the operations are cancelled, so that the callback of a cancelled disconnect
  // finds an old run number and reports no error to the user.
  ++disconnectRun_;
  operations_.cancelOperation(kConnectOperation);
  operations_.cancelOperation(kDisconnectOperation);
  operations_.cancelOperation(kCleanupOperation);
  stopTimers();
  stopTimer(switchTimer_);
  newEpoch();
  // Connecting would otherwise stay on show with no attempt left to finish it.
  if (appState_.isConnecting()) {
    appState_.updateConnectionStatus(ConnectionStatus::Error,
                                     localised(QStringLiteral("Connection failed"), QStringLiteral("连接失败"),
                                               QStringLiteral("Connection failed, please try again")));
    log_.info(kModule, QStringLiteral("Updated UI state from connecting to error during cleanup"));
  }
  log_.info(kModule, QStringLiteral("Connection state cleanup completed"));
}

// Gives up whatever is running and answers a waiting connect with false, but neither changes the
// shown status nor cancels the named operations.
void ConnectionManager::dispose() {
  stopTimers();
  stopTimer(switchTimer_);
  releaseAttempt(true);
  // A disconnect still running goes on at the backend, but its answer (and a switch's connect
  // after it) no longer counts; nor does a status read begun before.
  ++disconnectRun_;
  setDisconnecting(false);
  newEpoch();
}

// ---- helpers ----

void ConnectionManager::releaseAttempt(bool failed) {
  // Clears attempt_ before the caller is answered, so that its callback can start a new connect at
  // once without being refused.
  const std::shared_ptr<Attempt> attempt = std::move(attempt_);
  attempt_.reset();
  if (!attempt) return;
  // An unaccepted request may still succeed at the backend; this mark sends such an answer to
  // lateConnectAnswer().
  if (!attempt->accepted) attempt->abandoned = true;
  Q_EMIT changed();
  // An accepted attempt released with `failed` false gets no answer here, because
  // connectAccepted() still has to report true. In the other cases the caller hears false now.
  if (failed || attempt->abandoned) attempt->answer(false);
}

void ConnectionManager::setDisconnecting(bool disconnecting) {
  if (disconnecting_ == disconnecting) return;
  disconnecting_ = disconnecting;
  Q_EMIT changed();
}

// Leaves out switchTimer_: a waiting switch is a command of the user, and the places that mean to
// drop it stop it explicitly.
void ConnectionManager::stopTimers() {
  stopTimer(statusTimer_);
  stopTimer(timeoutTimer_);
  stopTimer(fallbackTimer_);
}

// Zero stands for "not running". The id is reset through the reference so that the checks on it
// elsewhere stay true.
void ConnectionManager::stopTimer(Clock::TimerId& timer) {
  if (timer == 0) return;
  clock_.stopTimer(timer);
  timer = 0;
}

// Delivers the answer from the event loop, so a caller does not hear it inside its own call.
// Queued on guard_, it is dropped if guard_ is destroyed first.
void ConnectionManager::later(Done done, bool value) {
  if (!done) return;
  QMetaObject::invokeMethod(&guard_, [done, value] { done(value); }, Qt::QueuedConnection);
}

// The language is asked for at each call, so a change takes effect with the next text. `fallback`
// is used when no language function was given, and it need not be the English text: the "select a
// server" warning passes the Chinese one.
QString ConnectionManager::localised(const QString& english, const QString& chinese, const QString& fallback) const {
  if (!isEnglish_) return fallback;
  return isEnglish_() ? english : chinese;
}

QString ConnectionManager::displayName(const Server& server) const {
  return server.getDisplayNameByLocale(!isEnglish_ || isEnglish_() ? QStringLiteral("en") : QStringLiteral("zh"));
}

// Logs prefer the English name whatever the user's language, and use the plain name when there is
// none.
QString ConnectionManager::logName(const Server& server) { return server.nameEn.isEmpty() ? server.name : server.nameEn; }

// A copy, so later status updates do not alter what a failed disconnect restores.
ConnectionManager::PreviousState ConnectionManager::currentState() const {
  return {appState_.status(), appState_.message(), appState_.connectedTime()};
}

qint64 ConnectionManager::elapsedMs(Clock::TimePoint since) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - since).count();
}

}  // namespace zelvane::client
