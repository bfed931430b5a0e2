#pragma once

// Rebuilds the tunnel when the backend asks for it ("reconnect_required"): one disconnect, then up
// to five connects to the server in use, each after a 3 s pause for the network to settle and,
// from the second on, a 2 s pause before it; each waits up to 30 s for AppState to show connected
// (error or disconnected ends it at once). The server is the one current when the request came,
// kept from one procedure to the next. One procedure at a time; a request while one runs is
// refused. On the UI thread; pauses on the injected Clock; log module "ReconnectService".

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "core/app_state.h"
#include "core/clock.h"
#include "core/log.h"
#include "models/server.h"
#include "services/api/reconnect_handler.h"
#include "services/connection/connection_manager.h"

namespace zelvane::client {

class ReconnectService final : public ReconnectHandler {
 public:
  static constexpr int kMaxAttempts = 5;
  static constexpr std::chrono::seconds kStabilityWait{3};
  static constexpr std::chrono::seconds kRetryDelay{2};
  static constexpr std::chrono::seconds kResultTimeout{30};
  static constexpr std::chrono::milliseconds kResultCheckInterval{500};

  // All collaborators outlive the service.
  ReconnectService(ConnectionManager& connections, AppState& appState, Clock& clock, Log& log);
  ~ReconnectService() override;

  // `done(true, "")` once connected again; `done(false, "")` after the fifth failed attempt, and
  // at once (from the event loop) when a procedure is already running.
  void handleReconnectRequired(const QString& reason, const QString& message, Done done) override;

  bool isInProgress() const { return inProgress_; }
  const std::optional<Server>& lastConnectedServer() const { return lastConnectedServer_; }

 private:
  struct Procedure;

  void runAttempt(const std::shared_ptr<Procedure>& procedure);
  void reconnectStep(const std::shared_ptr<Procedure>& procedure);
  void waitForResult(const std::shared_ptr<Procedure>& procedure, const Server& server);
  void attemptEnded(const std::shared_ptr<Procedure>& procedure, bool success);
  void finish(const std::shared_ptr<Procedure>& procedure, bool success);
  void after(std::chrono::milliseconds delay, std::function<void()> step);

  ConnectionManager& connections_;
  AppState& appState_;
  Clock& clock_;
  Log& log_;
  bool inProgress_ = false;
  std::optional<Server> lastConnectedServer_;
  Clock::TimerId timer_ = 0;
  // Gone with the service: the connection manager's answers after that are dropped.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  // The context of deferred answers: gone with the service.
  QObject guard_;
};

}  // namespace zelvane::client
