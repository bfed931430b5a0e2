// Keep-alive, round-trip statistics, loss detection and traffic figures.

#include <array>
#include <cctype>
#include <string_view>
#include <thread>

#include "common/duration_format.h"
#include "common/linked_stop.h"
#include "engine/manager.h"

namespace zelvane::engine {

using common::Any;
using common::Error;
using common::Field;
using common::String;

namespace {

// Gives wall-clock time in microseconds since the epoch, the unit in which the send stamp and the
// delay figures are kept.
std::uint64_t NowMicros(const common::Clock& clock) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(clock.WallNow().time_since_epoch()).count());
}

// Lower-cases the error text but not the needles, so every needle must be written in lower case or
// it can't match. One match is enough.
bool ContainsAny(const common::Error& error, std::initializer_list<std::string_view> needles) {
  std::string text = error.Text();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view needle : needles) {
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Sends one echo request per interval while the session is in DATA. The wait comes first, so the
// first request goes out a full interval after the task starts. The interval is copied once under
// the lock, so a later change of the setting takes effect only when the task is started again.
common::Error Manager::sendHeartbeats(std::stop_token stop) {
  std::chrono::milliseconds interval;
  {
    std::lock_guard lock(config_mutex_);
    interval = config_.heartbeat_interval;
  }
  while (common::SleepFor(stop, interval)) {
    if (state_machine_->GetState() != ConnectionState::Data) continue;
    const auto attempt = CurrentAttempt();
    if (!attempt) continue;
    // Stamped before the send, because the answer may be handled on the receive task before
    // sendPacket returns; updateDelayStatistics subtracts this stamp from the time of arrival.
    last_send_time_micros_.store(NowMicros(*deps_.clock));
    const auto [sid, token] = state_machine_->GetSessionInfo();
    // The request carries the figures of earlier round trips, since its own delay is known only
    // once the answer is in.
    const auto echo = protocol::CreateEchoRequestPacket(sid, token, current_delay_micros_.load(), min_delay_micros_.load(),
                                                        max_delay_micros_.load(), attempt->encryptor->Method(),
                                                        deps_.clock->WallNow());
    // A failed send doesn't end the loop; the next tick tries again.
    if (Error error = sendPacket(echo)) log_->Error("Failed to send heartbeat packet", Field{"error", error});
  }
  return Error();
}

// Watches for silence from the gateway. The echo handlers set up in registerPacketHandlers refresh
// the last-heartbeat time, and this task compares its age with the threshold at each check. The
// heartbeat interval is read only for the log line.
common::Error Manager::monitorHeartbeat(std::stop_token stop) {
  std::chrono::milliseconds interval;
  {
    std::lock_guard lock(config_mutex_);
    interval = config_.heartbeat_interval;
  }
  const auto threshold = deps_.timings.heartbeat_timeout;
  log_->Info("Heartbeat monitor started", Any("heartbeat_interval", interval), Any("timeout_threshold", threshold),
             Any("check_interval", deps_.timings.heartbeat_check_interval));
  while (common::SleepFor(stop, deps_.timings.heartbeat_check_interval)) {
    if (state_machine_->GetState() != ConnectionState::Data) continue;
    const auto silence = deps_.clock->Now() - state_machine_->GetLastHeartbeat();
    // Silence of exactly the threshold still counts as alive. Since it is tested only at each
    // check, a loss is noticed up to about one check interval after the threshold has passed.
    if (silence <= threshold) continue;
    log_->Error("Heartbeat timeout detected", Any("time_since_last_heartbeat", silence), Any("timeout_threshold", threshold),
                Any("last_heartbeat", deps_.clock->WallNow() - silence));
    requestReconnect("heartbeat_timeout", "heartbeat timeout: no response for " + common::FormatDuration(silence), 4,
                     "heartbeat-timeout-disconnect");
    return Error();  // at most one notice per attempt
  }
  return Error();
}

// Runs for each echo response and turns the last send stamp into the current, largest and smallest
// delay. With a stamp of 1,000,000 and an arrival at 1,030,000 the delay is 30,000 microseconds,
// or 30 ms.
void Manager::updateDelayStatistics() {
  const std::uint64_t sent = last_send_time_micros_.load();
  if (sent == 0) {
    current_delay_micros_.store(50'000);
    return;
  }
  const std::uint64_t now = NowMicros(*deps_.clock);
  // The wall clock can be set back between send and answer. The unsigned subtraction would then
  // wrap to a huge number, so such a delay counts as 0.
  const std::uint64_t delay = now > sent ? now - sent : 0;
  current_delay_micros_.store(delay);
  // A failed exchange loads the newer value into max, and the condition is tested again. The loop
  // ends once the delay is stored or another thread has stored one at least as large, so a larger
  // value is never overwritten by a smaller one.
  for (std::uint64_t max = max_delay_micros_.load(); delay > max && !max_delay_micros_.compare_exchange_weak(max, delay);) {
  }
  for (std::uint64_t min = min_delay_micros_.load(); delay < min && !min_delay_micros_.compare_exchange_weak(min, delay);) {
  }
}

// A socket or adapter error that means the link is gone: when it matches one of `needles` and the
// session is connected, the UI is told to reconnect (or, with no UI attached, the session ends).
void Manager::reportConnectionLost(const common::Error& error, std::initializer_list<std::string_view> needles,
                                   const char* detected, const std::string& message_prefix, bool log_when_idle) {
  // An error that matches no needle is dropped here without a log line.
  if (!ContainsAny(error, needles)) return;
  const std::string status = StatusWord();
  if (status != "connected") {
    if (log_when_idle) {
      log_->Debug("VPN is not connected, skipping network send error notification", String("current_status", status),
                  Field{"error", error});
    }
    return;
  }
  log_->Info(detected, Field{"error", error});
  requestReconnect("connection_lost", message_prefix + error.Text(), 10, "connection-lost-disconnect");
}

// With a notifier attached, only the notice goes out: code and task are unused and the session
// state isn't changed here. Without one, the error is recorded and the session is ended.
void Manager::requestReconnect(const std::string& reason, const std::string& message, int code, const char* task) {
  if (notifier_.load() != nullptr) return notifyReconnect(reason, message);
  log_->Warn("No status notifier available, falling back to direct disconnect", String("reason", reason));
  state_machine_->SetError(code, message);
  // Disconnect may have to wait for connection_mutex_, so it runs as a task of its own and doesn't
  // hold up the caller, such as the heartbeat monitor.
  supervisor_.Start(task, [this](std::stop_token) { return Disconnect(); });
}

void Manager::HandleSystemResume() {
  const std::string status = StatusWord();
  // A fresh manager is in INIT too: "connecting" counts only with an attempt under way.
  const auto attempt = CurrentAttempt();
  // An ended attempt can still be held in attempt_, so its stop flag tells whether it is really
  // under way.
  const bool attempting = attempt && !attempt->stop.stop_requested();
  if (status != "connected" && !(status == "connecting" && attempting)) {
    log_->Info("System resumed from sleep with no session up, nothing to do", String("current_status", status));
    return;
  }
  log_->Info("System resumed from sleep, the session is gone: notifying UI for reconnect", String("current_status", status));
  requestReconnect("system_resumed", "the system resumed from sleep, reconnection required", 4, "system-resumed-disconnect");
}

void Manager::handleNetworkSendError(const common::Error& error) {
  // The texts are matched as substrings after lower-casing, so an error that begins with "WSASend"
  // matches "wsasend".
  reportConnectionLost(error,
                       {"wsasend", "socket operation was attempted to an unreachable network", "network is unreachable",
                        "host is unreachable", "connection refused", "connection closed",
                        "use of closed network connection", "socket is not connected"},
                       "Network send error detected, notifying UI for reconnect", "network send error: ", true);
}

void Manager::handleNetworkReceiveError(const common::Error& error) {
  reportConnectionLost(error,
                       {"wsarecv", "network is unreachable", "host is unreachable", "connection refused",
                        "connection reset", "socket is not connected", "no route to host", "network down"},
                       "Network receive error detected, notifying UI for reconnect", "network receive error: ", false);
}

void Manager::handleTunWriteError(const common::Error& error) {
  reportConnectionLost(error,
                       {"device is not up", "device not available", "network interface", "no such device",
                        "operation not permitted", "network down", "device busy"},
                       "TUN write error detected, notifying UI for reconnect", "TUN device write error: ", false);
}

void Manager::handleNetworkChange() {
  // A change while still connecting or already disconnected is ignored; only an established
  // session is reported.
  if (StatusWord() != "connected") return;
  if (notifier_.load() == nullptr) {
    log_->Warn("No status notifier available, falling back to auto-reconnect");
    return;
  }
  log_->Info("Network change detected, notifying UI for reconnect");
  notifyReconnect("network_interface_change", "Network interface configuration has changed, reconnection required");
}

void Manager::resetTrafficStats() {
  {
    std::lock_guard lock(traffic_mutex_);
    // The totals and the marks of the last sample are cleared together under the lock. If
    // last_upload_ stayed at 5,000 while the total went to 0, the next speed would come out
    // negative.
    traffic_ = TrafficStats{};
    total_upload_.store(0);
    total_download_.store(0);
    last_upload_ = last_download_ = 0;
  }
  log_->Info("Traffic statistics reset successfully");
}

// Speed is the growth of a total since the last call divided by the seconds between. An upload
// total that goes from 3,000,000 to 5,000,000 in 2 seconds gives 1,000,000 per second.
void Manager::UpdateTrafficSpeed() {
  std::lock_guard lock(traffic_mutex_);
  const auto now = deps_.clock->Now();
  const std::int64_t upload = total_upload_.load();
  const std::int64_t download = total_download_.load();
  if (traffic_.last_update) {
    const double elapsed = std::chrono::duration<double>(now - *traffic_.last_update).count();
    // Two calls at the same clock reading would divide by zero; the previous speeds then stay in
    // place.
    if (elapsed > 0) {
      traffic_.upload_speed = static_cast<std::int64_t>(double(upload - last_upload_) / elapsed);
      traffic_.download_speed = static_cast<std::int64_t>(double(download - last_download_) / elapsed);
    }
  }
  last_upload_ = upload;
  last_download_ = download;
  traffic_.last_update = now;
}

TrafficStats Manager::GetTrafficStats() const {
  std::lock_guard lock(traffic_mutex_);
  TrafficStats stats = traffic_;
  // The totals are read live, while the speeds are those of the last UpdateTrafficSpeed call.
  stats.total_upload = total_upload_.load();
  stats.total_download = total_download_.load();
  return stats;
}

common::Error Manager::runTrafficStatsUpdater(std::stop_token stop) {
  while (common::SleepFor(stop, deps_.timings.traffic_stats_interval)) {
    UpdateTrafficSpeed();
    monitor_.SetCustom("bytes_sent", bytes_sent_.load());
    monitor_.SetCustom("bytes_received", bytes_received_.load());
    monitor_.SetCustom("packets_sent", packets_sent_.load());
    monitor_.SetCustom("packets_received", packets_received_.load());
  }
  return Error();
}

}  // namespace zelvane::engine
