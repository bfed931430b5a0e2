/*
 * Keeps one session's state behind a reader-writer lock and tells registered listeners about
 * changes and errors. Getters copy their value out under a shared lock, while setters hold the
 * lock exclusively. SetState, SetError and HandlePacket copy the callbacks they need inside the
 * lock and call them after leaving it, so a callback may use this object without deadlocking.
 * SetError records and reports an error but leaves the state alone, so a listener that reads the
 * message on AUTHFAIL finds it only if SetError ran before SetState.
 */
#include "engine/state_machine.h"

#include <fmt/format.h>

namespace zelvane::engine {

using common::Int;
using common::String;

std::string stateToString(ConnectionState state) {
  switch (state) {
    case ConnectionState::Init: return "INIT";
    case ConnectionState::Init1: return "INIT1";
    case ConnectionState::Auth: return "AUTH";
    case ConnectionState::Data: return "DATA";
    case ConnectionState::Closed: return "CLOSED";
    case ConnectionState::AuthFail: return "AUTHFAIL";
  }
  // Reached only for a value outside the enumeration, since every enumerator returns above: 9
  // gives "UNKNOWN(9)".
  return fmt::format("UNKNOWN({})", static_cast<int>(state));
}

// The clock is held by reference and must outlive this object. Heartbeats use Now, while the
// change time uses WallNow because it is handed out as calendar time.
StateMachine::StateMachine(common::LoggerPtr log, const common::Clock& clock)
    : log_(log->WithModule("connection-state")),
      clock_(clock),
      last_heartbeat_(clock.Now()),
      state_changed_time_(clock.WallNow()) {}

ConnectionState StateMachine::GetState() const {
  std::shared_lock lock(mutex_);
  return state_;
}

// The caller must hold mutex_. Locking here again would be undefined behaviour, because
// std::shared_mutex is not recursive.
std::string StateMachine::StateStringLocked() const {
  if (state_ == ConnectionState::AuthFail) return "AUTHFAIL(" + error_message_ + ")";
  return stateToString(state_);
}

std::string StateMachine::GetStateString() const {
  std::shared_lock lock(mutex_);
  return StateStringLocked();
}

common::Clock::TimePoint StateMachine::GetLastHeartbeat() const {
  std::shared_lock lock(mutex_);
  return last_heartbeat_;
}

std::chrono::system_clock::time_point StateMachine::GetStateChangedTime() const {
  std::shared_lock lock(mutex_);
  return state_changed_time_;
}

std::string StateMachine::GetErrorMessage() const {
  std::shared_lock lock(mutex_);
  return error_message_;
}

int StateMachine::GetErrorCode() const {
  std::shared_lock lock(mutex_);
  return error_code_;
}

// Both values are read under one lock, so a caller never gets the id of one SetSessionInfo call
// with the token of another.
std::pair<std::uint16_t, std::uint32_t> StateMachine::GetSessionInfo() const {
  std::shared_lock lock(mutex_);
  return {session_id_, token_};
}

std::map<std::string, std::string> StateMachine::GetConfig() const {
  std::shared_lock lock(mutex_);
  return config_;
}

void StateMachine::SetState(ConnectionState state) {
  ConnectionState old_state;
  std::vector<StateChangeCallback> callbacks;
  {
    std::unique_lock lock(mutex_);
    // Compared and assigned under the same exclusive lock, so two threads setting the same new
    // state produce one notification.
    if (state == state_) return;
    old_state = state_;
    state_ = state;
    state_changed_time_ = clock_.WallNow();
    // The copy lets a callback register another one without disturbing the loop below; the
    // newcomer first hears of the next change.
    callbacks = state_callbacks_;
  }
  log_->Info("State changed", Int("old_state", static_cast<int>(old_state)), Int("new_state", static_cast<int>(state)),
             String("old_state_str", stateToString(old_state)), String("new_state_str", stateToString(state)));
  // Another thread may have moved the state on by now, so a callback should rely on its arguments
  // rather than on GetState.
  for (const auto& callback : callbacks) callback(old_state, state);
}

void StateMachine::SetError(int code, std::string message) {
  std::vector<ErrorCallback> callbacks;
  {
    std::unique_lock lock(mutex_);
    error_code_ = code;
    // Copied, not moved, because the log line and the callbacks below still need the text.
    error_message_ = message;
    callbacks = error_callbacks_;
  }
  log_->Error("Connection error", Int("code", code), String("message", message));
  const common::Error error = common::MakeError(message);
  for (const auto& callback : callbacks) callback(error);
}

void StateMachine::SetSessionInfo(std::uint16_t session_id, std::uint32_t token) {
  std::unique_lock lock(mutex_);
  session_id_ = session_id;
  token_ = token;
}

void StateMachine::SetConfig(const std::string& key, const std::string& value) {
  std::unique_lock lock(mutex_);
  config_[key] = value;
}

void StateMachine::UpdateHeartbeat() {
  std::unique_lock lock(mutex_);
  last_heartbeat_ = clock_.Now();
}

void StateMachine::RegisterPacketHandler(protocol::PacketType type, PacketHandler handler) {
  std::unique_lock lock(mutex_);
  packet_handlers_[static_cast<std::uint8_t>(type)] = std::move(handler);
}

void StateMachine::RegisterStateChangeCallback(StateChangeCallback callback) {
  std::unique_lock lock(mutex_);
  state_callbacks_.push_back(std::move(callback));
}

void StateMachine::RegisterErrorCallback(ErrorCallback callback) {
  std::unique_lock lock(mutex_);
  error_callbacks_.push_back(std::move(callback));
}

common::Error StateMachine::HandlePacket(const protocol::Packet& packet) {
  PacketHandler handler;
  {
    std::shared_lock lock(mutex_);
    auto found = packet_handlers_.find(static_cast<std::uint8_t>(packet.header.type));
    // A copy, so the handler stays valid while it runs even if another registration replaces it.
    if (found != packet_handlers_.end()) handler = found->second;
  }
  // Also true when an empty function was registered; calling it would throw. Type 5 is reported as
  // 0x05.
  if (!handler) {
    return common::MakeError(
        fmt::format("no handler for packet type: 0x{:02X}", static_cast<int>(packet.header.type)));
  }
  return handler(packet);
}

}  // namespace zelvane::engine
