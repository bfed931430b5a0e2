#pragma once

// The JSON records shared by the HTTP control API and the WebSocket channel: the public form of
// servers and of the connection status, the answer envelope, and the events pushed to the UI.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "directory/server.h"
#include "engine/engine_types.h"

namespace zelvane::api {

using Json = nlohmann::ordered_json;

// The public form of a server; every key is always written.
struct ServerInfo {
  std::string id;
  std::string name;
  std::string name_en;
  std::string server_name;
  int server_port = 0;
  int ping = 0;
  bool is_auto = false;
  std::string status;
  bool is_default = false;
};
Json ToJson(const ServerInfo& server);

ServerInfo convertServerToAPI(const directory::Server& server);
std::vector<ServerInfo> convertServersToAPI(const std::vector<directory::Server>& servers);
Json ToJson(const std::vector<ServerInfo>& servers);

struct StatusInfo {
  std::string status;
  std::string message;           // left out when empty
  std::string reason;            // left out when empty
  std::optional<ServerInfo> server;
  std::int64_t connected_time = 0;  // Unix seconds; left out when 0
};
Json ToJson(const StatusInfo& status);

// The status the UI sees: state texts as the engine reports them, the full server record.
StatusInfo StatusInfoFrom(const engine::Status& status);
// Unix seconds of a time point; 0 for the epoch (no time).
std::int64_t UnixSeconds(std::chrono::system_clock::time_point time);

Json ToJson(const engine::InterfaceInfo& info);
Json ToJson(const engine::RoutingSettings& settings);

// The envelope of every answer of the HTTP API.
struct ErrorInfo {
  int error_code = 0;
  std::string error_type;
  std::string message;
};
struct Response {
  bool success = false;
  std::string message;        // left out when empty
  std::optional<Json> data;   // left out when none
  std::optional<ErrorInfo> error;
};
Json ToJson(const Response& response);
Response NewResponse(std::string message, std::optional<Json> data = std::nullopt);
Response NewErrorResponse(int code, std::string type, std::string message);

// One JSON text plus a line feed, with <, > and & inside strings written as \u003c, \u003e and
// \u0026, so that no answer can be read as markup. Throws nlohmann's type_error for values that
// cannot be encoded (invalid UTF-8).
std::string EncodeJsonLine(const Json& value);

// One message of the WebSocket channel.
struct WebSocketEvent {
  std::string event;
  Json data;  // null for events without data
};
Json ToJson(const WebSocketEvent& event);

WebSocketEvent NewWebSocketEvent(std::string name, Json data = nullptr);
WebSocketEvent NewStatusEvent(const StatusInfo& status);
WebSocketEvent NewErrorEvent(int code, std::string message, std::string type);
WebSocketEvent NewServersEvent(const std::vector<ServerInfo>& servers);
WebSocketEvent NewHeartbeatEvent();
WebSocketEvent NewPingResultsEvent(const std::vector<ServerInfo>& servers);
WebSocketEvent NewConnServerEvent(const ServerInfo& server);
WebSocketEvent NewTrafficEvent(std::int64_t upload_speed, std::int64_t download_speed, std::int64_t total_upload,
                               std::int64_t total_download);
WebSocketEvent NewReconnectRequiredEvent(std::string reason, std::string message);

// Where producers put events for the UI (the WebSocket handler's broadcast queue). Broadcast
// waits while the queue is full.
class EventBroadcaster {
 public:
  virtual ~EventBroadcaster() = default;
  virtual void Broadcast(WebSocketEvent event) = 0;
};

}  // namespace zelvane::api
