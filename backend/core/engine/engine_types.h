#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "directory/server.h"
#include "engine/state_machine.h"
#include "protocol/packet.h"

namespace zelvane::engine {

// One gateway of the organisation.
using directory::Server;

// The status snapshot the API returns and the WebSocket channel pushes.
struct Status {
  ConnectionState state = ConnectionState::Closed;
  std::string state_string = "CLOSED";
  std::uint16_t session_id = 0;
  std::uint32_t token = 0;
  common::Clock::TimePoint last_heartbeat{};
  std::chrono::system_clock::time_point connected_time{};
  std::map<std::string, std::string> config;
  int error_code = 0;
  std::string error_message;
  std::string status = "disconnected";  // connecting, connected, disconnected, error, unknown
  std::string message = "Not connected";
  std::optional<Server> server;
};

// Where status changes and reconnect requests go (the WebSocket channel). Both only queue and return.
class StatusNotifier {
 public:
  virtual ~StatusNotifier() = default;
  virtual void NotifyReconnectRequired(const std::string& reason, const std::string& message) = 0;
  virtual void NotifyStatusChange(const Status& status) = 0;
};

struct RoutingSettings {
  std::string mode = "all";  // "all", "ipfilter", "custom"
  std::string custom_routes;
};

// The organisation's IP filter: networks sent into the tunnel (inclusive) and networks kept on the
// physical path (exclusive), as CIDR texts.
struct IpFilterRules {
  std::vector<std::string> inclusive;
  std::vector<std::string> exclusive;
  std::string version;
};

class IpFilterProvider {
 public:
  virtual ~IpFilterProvider() = default;
  // A copy of the current rules.
  virtual IpFilterRules GetCurrentRules() const = 0;
  // True when either list is not empty.
  virtual bool HasRules() const = 0;
};

// What the UI is told about the interfaces of a session.
struct InterfaceInfo {
  std::string interface_name;
  std::string local_ip;
  std::string tun_ip;
  int interface_index = 0;
  std::uint64_t interface_luid = 0;
};

struct TrafficStats {
  std::int64_t total_upload = 0;
  std::int64_t total_download = 0;
  std::int64_t upload_speed = 0;
  std::int64_t download_speed = 0;
  std::optional<common::Clock::TimePoint> last_update;
};

// The manager's connection settings; NewManager replaces zero values by the defaults.
struct ManagerConfig {
  std::string server_address;
  int server_port = 0;          // default 443
  std::string username;
  std::string password;
  int mtu = 0;                  // default 1400
  protocol::EncryptionMethod encryption = protocol::EncryptionMethod::None;
  std::chrono::milliseconds timeout{0};         // default 10 s
  int retry_count = 0;                          // default 5
  std::chrono::milliseconds retry_interval{0};  // default 1 s
  std::chrono::milliseconds heartbeat_interval{0};  // default 2 s
};

// Fixed waits of the engine; tests shorten them.
struct EngineTimings {
  std::chrono::milliseconds read_deadline{1000};
  std::chrono::milliseconds auth_poll{100};
  std::chrono::milliseconds close_pause{100};
  std::chrono::milliseconds tun_ready_timeout{15000};
  std::chrono::milliseconds tun_ready_poll{100};
  std::chrono::milliseconds tun_start_initial_delay{2000};
  std::chrono::milliseconds tun_start_retry_interval{5000};
  int tun_start_attempts = 10;
  std::chrono::milliseconds heartbeat_check_interval{5000};
  std::chrono::milliseconds heartbeat_timeout{20000};
  std::chrono::milliseconds traffic_stats_interval{2000};
  std::chrono::milliseconds tun_read_retry{10};
};

}  // namespace zelvane::engine
