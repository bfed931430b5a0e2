#pragma once

// Where the user's wish to connect, disconnect or change server becomes calls to the backend and
// visible state in AppState. On the UI thread; timers on the injected Clock; log module
// "ConnectionManager".
//
// What the user sees (AppState's status and message):
//   connect     connecting "Connecting..." -> (backend accepted, status polled every 3 s) connected;
//               a failure: error "Connection failed" or, for a time-out, "Connection timeout, ...";
//               no connected status within 15 s: that time-out error, and 3 s later disconnected
//               "Disconnected" unless something else changed it.
//   disconnect  disconnecting "Disconnecting..." -> disconnected "Disconnected"; a failure (also a
//               time-out) reads the backend's status: still the state before it, shown as it was,
//               or what the backend holds now. Until the disconnect answers, no status read counts.
//   selectServer while connected or connecting: connecting "Switching to <name>...", one disconnect,
//               then a connect to the new server; otherwise a connect to it.
// Only the backend's status ever makes the state connected (refreshStatus, or the pushed events
// that DataManager applies). A connect the controller gave up on (time-out, disconnect, clean-up,
// a newer connect) never shows: its later answers are dropped, and a session the backend built
// for it is ended at the backend ("timeout_cleanup_disconnect"). A status read that started
// before the last command that changes the state ended is dropped too.
//
// Every operation ends with its `done` (may be null): once, from the event loop, never inside the
// call. Failures are reported to the user through ErrorHandler here; `done` only says whether the
// backend accepted the command.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "core/app_state.h"
#include "core/async_operation_manager.h"
#include "core/clock.h"
#include "core/errors/error_handler.h"
#include "core/log.h"
#include "models/server.h"
#include "services/api/api_service.h"
#include "services/auth/auth_service.h"
#include "services/connection/unified_server_service.h"
#include "services/provisioning/server_list_manager.h"

namespace zelvane::client {

class ConnectionManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool connecting READ isConnecting NOTIFY changed)
  Q_PROPERTY(bool disconnecting READ isDisconnecting NOTIFY changed)

 public:
  using Done = std::function<void(bool)>;

  static constexpr std::chrono::seconds kStatusPollInterval{3};
  static constexpr std::chrono::seconds kConnectTimeout{15};
  static constexpr std::chrono::seconds kTimeoutFallback{3};
  static constexpr std::chrono::seconds kConnectLimit{15};
  static constexpr std::chrono::seconds kDisconnectLimit{10};
  static constexpr std::chrono::seconds kPingLimit{35};
  static constexpr std::chrono::milliseconds kSwitchPauseConnected{1000};
  static constexpr std::chrono::milliseconds kSwitchPauseConnecting{500};

  static inline const QString kConnectOperation = QStringLiteral("wan_connect");
  static inline const QString kDisconnectOperation = QStringLiteral("wan_disconnect");
  static inline const QString kPingOperation = QStringLiteral("ping_servers");
  static inline const QString kCleanupOperation = QStringLiteral("timeout_cleanup_disconnect");

  // All collaborators outlive the manager. `isEnglish` picks the texts the user sees (English or
  // Chinese) and the server names in them; none: the texts used without localisation.
  ConnectionManager(ApiService& api, AppState& appState, const AuthService& auth, UnifiedServerService& servers,
                    ServerListManager& serverLists, AsyncOperationManager& operations, ErrorHandler& errors,
                    Clock& clock, Log& log, std::function<bool()> isEnglish = {}, QObject* parent = nullptr);
  ~ConnectionManager() override;

  // Refused (false) while a connect or disconnect runs or a switch waits, when connected, or
  // without a current server (the warning "Please select a server first"). Otherwise: the
  // domain's server list and IP filter on the backend (AuthService's domain), then the backend's
  // connect with AppState's current server and AuthService's credentials. true: the backend
  // accepted the request (the status poll then follows it to connected).
  void connect(Done done = {});
  // Refused (false) while a disconnect runs and when disconnected; ends a connect in progress.
  // true: the backend accepted the disconnect.
  void disconnect(Done done = {});
  // The user picked `server`: nothing when it is the current one; otherwise it becomes the
  // current server (a user selection) and a connection to it starts. `done`: that connect's
  // outcome (false also when nothing was done).
  void selectServer(const Server& server, Done done = {});
  // The backend measures every server's latency; the results come as events. false when a
  // measurement is still running or the request failed.
  void pingServers(Done done = {});
  // Reads the backend's status into AppState (an error stays when the backend still says
  // connecting or disconnecting).
  void refreshStatus(std::function<void()> done = {});
  // After a failed toggle: both flags cleared, the named operations cancelled, the timers stopped;
  // a connecting state becomes error "Connection failed".
  void forceCleanupConnectionState();
  // An in-between state in AppState that no operation drives: refreshStatus.
  void checkAndFixStateInconsistency();
  // Stops every timer, gives up a connect in progress; a running disconnect's answer no longer counts.
  void dispose();

  bool isConnecting() const { return attempt_ != nullptr; }
  bool isDisconnecting() const { return disconnecting_; }

 Q_SIGNALS:
  void changed();

 private:
  struct Attempt;
  struct PreviousState {
    ConnectionStatus status;
    QString message;
    QDateTime connectedTime;
  };

  void startConnect(const QString& inBetweenText, Done done);
  void ensureServerList(const std::shared_ptr<Attempt>& attempt, std::function<void()> next);
  void ensureIpFilter(const std::shared_ptr<Attempt>& attempt, std::function<void()> next);
  void sendConnect(const std::shared_ptr<Attempt>& attempt);
  void connectAccepted(const std::shared_ptr<Attempt>& attempt, const std::optional<QJsonObject>& data);
  void lateConnectAnswer(const ApiResult<std::optional<QJsonObject>>& answer);
  void connectFailed(const std::shared_ptr<Attempt>& attempt, const std::exception_ptr& failure, bool timedOut);
  void connectTimedOut();
  // `before`: what was shown before the command, shown again when a failed disconnect's read
  // finds the backend still there.
  void runDisconnect(std::optional<PreviousState> before, Done done);
  void endBackendSession();
  // The backend's disconnect as the named operation `name`; false when that name is active.
  bool runBackendDisconnect(const QString& name, AsyncOperationManager::Done<void> done);
  void switchTo(const Server& server, std::chrono::milliseconds pause, std::optional<PreviousState> before, Done done);
  void attemptConnection(const Server& server, const QString& inBetweenText, Done done);

  // Ends the connecting phase. `failed`: the caller of connect hears false (when not told yet).
  void releaseAttempt(bool failed);
  void setDisconnecting(bool disconnecting);
  void stopTimers();
  void stopTimer(Clock::TimerId& timer);
  void startStatusPoll();
  // refreshStatus; a status equal to `before`'s is shown with its message and connection time.
  void readStatus(std::optional<PreviousState> before, std::function<void()> done);
  // State-changing commands that ended: status reads started before are dropped.
  void newEpoch() { ++epoch_; }
  // Runs `done` from the event loop (never inside the caller's call), while the manager lives.
  void later(Done done, bool value);

  QString localised(const QString& english, const QString& chinese, const QString& fallback) const;
  QString displayName(const Server& server) const;
  static QString logName(const Server& server);
  PreviousState currentState() const;
  qint64 elapsedMs(Clock::TimePoint since) const;

  ApiService& api_;
  AppState& appState_;
  const AuthService& auth_;
  UnifiedServerService& servers_;
  ServerListManager& serverLists_;
  AsyncOperationManager& operations_;
  ErrorHandler& errors_;
  Clock& clock_;
  Log& log_;
  std::function<bool()> isEnglish_;

  std::shared_ptr<Attempt> attempt_;  // the connect in progress
  quint64 lastAttempt_ = 0;
  bool disconnecting_ = false;
  quint64 disconnectRun_ = 0;  // the disconnect whose answer counts
  quint64 epoch_ = 0;
  Clock::TimerId statusTimer_ = 0;
  Clock::TimerId timeoutTimer_ = 0;
  Clock::TimerId fallbackTimer_ = 0;
  Clock::TimerId switchTimer_ = 0;
  // The context of every backend call: gone with the manager, so no answer reaches a dead one.
  QObject guard_;
};

}  // namespace zelvane::client
