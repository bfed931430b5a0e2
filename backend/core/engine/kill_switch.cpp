/*
 * Turns session state changes, reconnect requests and user actions into loading or lifting a
 * traffic block. The public methods take mutex_, update the flags that record how the session
 * stands and call block() or unblock(), which count on that lock being held. A session that leaves
 * DATA causes a block only when the switch is on and user_ending_ is not set. Notifications go on
 * to deps_.next after the lock is released, so a receiver may call back into the switch without
 * deadlock.
 */
#include "engine/kill_switch.h"

#include "common/detailed_error.h"

namespace zelvane::engine {

using common::Any;
using common::Field;
using common::String;

KillSwitch::KillSwitch(KillSwitchDependencies dependencies) : deps_(std::move(dependencies)) {
  deps_.log = deps_.log->WithModule("killswitch");
}

void KillSwitch::SetEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  if (enabled_ != enabled) deps_.log->Info("Kill switch setting changed", Any("enabled", enabled));
  enabled_ = enabled;
  if (!enabled) unblock("switched off");
}

bool KillSwitch::Enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

bool KillSwitch::Blocking() const {
  std::lock_guard lock(mutex_);
  return blocking_;
}

void KillSwitch::UserDisconnect() {
  std::lock_guard lock(mutex_);
  if (reconnect_pending_) {
    // The request is used up here, so a second disconnect before the next DATA state counts as the
    // user's and lifts the block.
    reconnect_pending_ = false;
    return;
  }
  user_ending_ = true;
  unblock("user disconnect");
}

void KillSwitch::Release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  unblock("service exit");
}

void KillSwitch::NotifyReconnectRequired(const std::string& reason, const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    if (session_up_) reconnect_pending_ = true;
    if (enabled_) block("reconnect required");
  }
  if (deps_.next != nullptr) deps_.next->NotifyReconnectRequired(reason, message);
}

void KillSwitch::NotifyStatusChange(const Status& status) {
  {
    std::lock_guard lock(mutex_);
    if (status.state == ConnectionState::Data) {
      if (status.server) {
        session_gateway_ = platform::GatewayEndpoint{status.server->server_name, status.server->server_port};
      }
      session_up_ = true;
      reconnect_pending_ = false;
      user_ending_ = false;
      unblock("session up");
    } else if (session_up_) {
      // Cleared at the first state other than DATA, so the state changes that follow are not taken
      // for further session ends.
      session_up_ = false;
      if (!user_ending_ && enabled_) block("session ended");
      user_ending_ = false;
    }
  }
  if (deps_.next != nullptr) deps_.next->NotifyStatusChange(status);
}

void KillSwitch::block(const char* cause) {
  if (released_) return;
  platform::BlockExceptions exceptions;
  if (deps_.gateways) exceptions.gateways = deps_.gateways();
  if (session_gateway_) exceptions.gateways.push_back(*session_gateway_);
  exceptions.tunnel_interface = deps_.tunnel_interface;
  // Loaded again even when in place: the server list may have changed since.
  if (common::Error error = deps_.blocker->Block(exceptions)) {
    deps_.log->Error("Failed to block traffic", String("cause", cause), Field{"error", error});
    return;
  }
  if (!blocking_) deps_.log->Info("Traffic blocked until the tunnel is back", String("cause", cause),
                                  Any("gateways", exceptions.gateways.size()));
  blocking_ = true;
}

void KillSwitch::unblock(const char* cause) {
  if (!blocking_) return;
  // On failure blocking_ stays true, so the next call tries to lift the block again.
  if (common::Error error = deps_.blocker->Unblock()) {
    deps_.log->Error("Failed to lift the traffic block", String("cause", cause), Field{"error", error});
    return;
  }
  blocking_ = false;
  deps_.log->Info("Traffic block lifted", String("cause", cause));
}

}  // namespace zelvane::engine
