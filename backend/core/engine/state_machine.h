#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/logger.h"
#include "protocol/packet.h"

namespace zelvane::engine {

// Session states. Per attempt: CLOSED -> INIT -> INIT1 -> AUTH -> DATA (or AUTHFAIL -> CLOSED);
// any failure or disconnect -> CLOSED. DATA never returns to AUTH.
enum class ConnectionState : std::uint8_t {
  Init = 2,      // created, or an attempt has begun
  Init1 = 3,     // gateway address resolved, socket being opened
  Auth = 4,      // session request sent, waiting for the answer
  Data = 5,      // session established
  Closed = 6,    // no session
  AuthFail = 7,  // the gateway refused
};

// "INIT", "INIT1", "AUTH", "DATA", "CLOSED", "AUTHFAIL"; "UNKNOWN(N)" otherwise.
std::string stateToString(ConnectionState state);

// The life of one tunnel session: state with its time of change, session ids, the last sign of
// life from the gateway, the session parameters, the last error; and the dispatch of received
// control packets to their handlers.
//
// Every field is read and written under one reader-writer lock. Callbacks and packet handlers run
// after the lock is released, on the caller's thread, because they call back into the manager and
// may send packets.
class StateMachine {
 public:
  using PacketHandler = std::function<common::Error(const protocol::Packet&)>;
  using StateChangeCallback = std::function<void(ConnectionState old_state, ConnectionState new_state)>;
  using ErrorCallback = std::function<void(const common::Error&)>;

  // State INIT, heartbeat and change time now.
  StateMachine(common::LoggerPtr log, const common::Clock& clock = common::SystemClock());

  ConnectionState GetState() const;
  // As stateToString, but AUTHFAIL carries the last error message: "AUTHFAIL(<message>)".
  std::string GetStateString() const;
  common::Clock::TimePoint GetLastHeartbeat() const;
  // Calendar time of the last state change (for DATA: when the session was established).
  std::chrono::system_clock::time_point GetStateChangedTime() const;
  std::string GetErrorMessage() const;
  int GetErrorCode() const;
  std::pair<std::uint16_t, std::uint32_t> GetSessionInfo() const;
  std::map<std::string, std::string> GetConfig() const;

  // A change to the current state does nothing: no log line, no callbacks.
  void SetState(ConnectionState state);
  void SetError(int code, std::string message);
  void SetSessionInfo(std::uint16_t session_id, std::uint32_t token);
  // Adds or replaces one session parameter; parameters are never removed.
  void SetConfig(const std::string& key, const std::string& value);
  void UpdateHeartbeat();

  // A later registration for the same type replaces the earlier one.
  void RegisterPacketHandler(protocol::PacketType type, PacketHandler handler);
  void RegisterStateChangeCallback(StateChangeCallback callback);
  void RegisterErrorCallback(ErrorCallback callback);
  // The registered handler's result, or "no handler for packet type: 0xNN".
  common::Error HandlePacket(const protocol::Packet& packet);

 private:
  std::string StateStringLocked() const;

  common::LoggerPtr log_;
  const common::Clock& clock_;
  mutable std::shared_mutex mutex_;
  ConnectionState state_ = ConnectionState::Init;
  std::uint16_t session_id_ = 0;
  std::uint32_t token_ = 0;
  common::Clock::TimePoint last_heartbeat_;
  std::chrono::system_clock::time_point state_changed_time_;
  std::unordered_map<std::uint8_t, PacketHandler> packet_handlers_;
  std::vector<StateChangeCallback> state_callbacks_;
  std::vector<ErrorCallback> error_callbacks_;
  std::map<std::string, std::string> config_;
  int error_code_ = 0;
  std::string error_message_;
};

}  // namespace zelvane::engine
