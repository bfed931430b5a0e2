/*
 * Builds the JSON that the API sends, both as replies and as WebSocket events. Directory and
 * engine values are first copied into the API's own structs, whose ToJson overloads fix the key
 * names. The event builders then put such a payload into a common envelope of name and data, while
 * EncodeJsonLine turns a finished value into text. Nothing is shared between calls.
 */
#include "api/events.h"

namespace zelvane::api {

// The keys "isauto" and "isdefault" lack the underscore that the fields and the other keys have.
// Clients see these spellings, so aligning them would change the protocol.
Json ToJson(const ServerInfo& server) {
  return Json{{"id", server.id},
              {"name", server.name},
              {"name_en", server.name_en},
              {"server_name", server.server_name},
              {"server_port", server.server_port},
              {"ping", server.ping},
              {"isauto", server.is_auto},
              {"status", server.status},
              {"isdefault", server.is_default}};
}

// The default mark is not taken from the directory: it starts false, and a caller that needs it
// has to set it on the returned copy.
ServerInfo convertServerToAPI(const directory::Server& server) {
  return ServerInfo{.id = server.id,
                    .name = server.name,
                    .name_en = server.name_en,
                    .server_name = server.server_name,
                    .server_port = server.server_port,
                    .ping = server.ping,
                    .is_auto = server.is_auto,
                    .status = server.status,
                    .is_default = false};
}

std::vector<ServerInfo> convertServersToAPI(const std::vector<directory::Server>& servers) {
  std::vector<ServerInfo> converted;
  converted.reserve(servers.size());
  for (const directory::Server& server : servers) converted.push_back(convertServerToAPI(server));
  return converted;
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
Json ToJson(const std::vector<ServerInfo>& servers) {
  Json array = Json::array();
  for (const ServerInfo& server : servers) array.push_back(ToJson(server));
  return array;
}

// Only "status" is always present. Empty texts, a missing server and a zero time leave their keys
// out, so a reader must take absence as "not set".
Json ToJson(const StatusInfo& status) {
  Json object{{"status", status.status}};
  if (!status.message.empty()) object["message"] = status.message;
  if (!status.reason.empty()) object["reason"] = status.reason;
  if (status.server) object["server"] = ToJson(*status.server);
  if (status.connected_time != 0) object["connected_time"] = status.connected_time;
  return object;
}

// A default-constructed time means "not set" and gives 0, which the status encoding then omits.
// Fractions are cut off: 1700000000.9 seconds become 1700000000.
std::int64_t UnixSeconds(std::chrono::system_clock::time_point time) {
  if (time == std::chrono::system_clock::time_point{}) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// The reason is not filled here and so stays out of the JSON unless the caller adds one.
StatusInfo StatusInfoFrom(const engine::Status& status) {
  StatusInfo info{.status = status.status, .message = status.message};
  if (status.server) info.server = convertServerToAPI(*status.server);
  info.connected_time = UnixSeconds(status.connected_time);
  return info;
}

Json ToJson(const engine::InterfaceInfo& info) {
  return Json{{"interface_name", info.interface_name},
              {"local_ip", info.local_ip},
              {"tun_ip", info.tun_ip},
              {"interface_index", info.interface_index},
              {"interface_luid", info.interface_luid}};
}

Json ToJson(const engine::RoutingSettings& settings) {
  Json object{{"mode", settings.mode}};
  if (!settings.custom_routes.empty()) object["custom_routes"] = settings.custom_routes;
  return object;
}

// An absent data value leaves the key out, whereas one that holds a JSON null is still written as
// null.
Json ToJson(const Response& response) {
  Json object{{"success", response.success}};
  if (!response.message.empty()) object["message"] = response.message;
  if (response.data) object["data"] = *response.data;
  if (response.error) {
    object["error"] = Json{{"error_code", response.error->error_code},
                           {"error_type", response.error->error_type},
                           {"message", response.error->message}};
  }
  return object;
}

Response NewResponse(std::string message, std::optional<Json> data) {
  return Response{.success = true, .message = std::move(message), .data = std::move(data), .error = std::nullopt};
}

// The message is needed twice, at the top and inside the error. The first use has to copy it,
// because the second moves it away.
Response NewErrorResponse(int code, std::string type, std::string message) {
  Response response{.success = false, .message = message, .data = std::nullopt, .error = std::nullopt};
  response.error = ErrorInfo{.error_code = code, .error_type = std::move(type), .message = std::move(message)};
  return response;
}

std::string EncodeJsonLine(const Json& value) {
  const std::string text = value.dump();
  // Outside strings JSON has none of these characters, so every one found is inside a string.
  std::string escaped;
  escaped.reserve(text.size() + 1);
  for (char c : text) {
    switch (c) {
      case '<': escaped += "\\u003c"; break;
      case '>': escaped += "\\u003e"; break;
      case '&': escaped += "\\u0026"; break;
      default: escaped += c;
    }
  }
  escaped += '\n';
  return escaped;
}

Json ToJson(const WebSocketEvent& event) { return Json{{"event", event.event}, {"data", event.data}}; }

WebSocketEvent NewWebSocketEvent(std::string name, Json data) {
  return WebSocketEvent{.event = std::move(name), .data = std::move(data)};
}

WebSocketEvent NewStatusEvent(const StatusInfo& status) { return NewWebSocketEvent("status", ToJson(status)); }

// The keys here are "code" and "type", unlike "error_code" and "error_type" in a failed reply, so
// clients cannot read both with the same code.
WebSocketEvent NewErrorEvent(int code, std::string message, std::string type) {
  return NewWebSocketEvent("error", Json{{"code", code}, {"message", std::move(message)}, {"type", std::move(type)}});
}

WebSocketEvent NewServersEvent(const std::vector<ServerInfo>& servers) {
  return NewWebSocketEvent("servers", ToJson(servers));
}

namespace {
std::int64_t NowUnixSeconds() { return UnixSeconds(std::chrono::system_clock::now()); }
}  // namespace

// The timestamp is in whole seconds and, as in the other builders that carry one, is taken when
// the event is built; time spent in a queue does not show.
WebSocketEvent NewHeartbeatEvent() { return NewWebSocketEvent("heartbeat", Json{{"timestamp", NowUnixSeconds()}}); }

WebSocketEvent NewPingResultsEvent(const std::vector<ServerInfo>& servers) {
  return NewWebSocketEvent("ping_results", Json{{"servers", ToJson(servers)}, {"timestamp", NowUnixSeconds()}});
}

WebSocketEvent NewConnServerEvent(const ServerInfo& server) {
  return NewWebSocketEvent("conn_server", Json{{"server", ToJson(server)}, {"timestamp", NowUnixSeconds()}});
}

// The four numbers are passed on unconverted, so their units are whatever the caller measured in.
WebSocketEvent NewTrafficEvent(std::int64_t upload_speed, std::int64_t download_speed, std::int64_t total_upload,
                               std::int64_t total_download) {
  return NewWebSocketEvent("traffic", Json{{"upload_speed", upload_speed},
                                           {"download_speed", download_speed},
                                           {"total_upload", total_upload},
                                           {"total_download", total_download},
                                           {"timestamp", NowUnixSeconds()}});
}

WebSocketEvent NewReconnectRequiredEvent(std::string reason, std::string message) {
  return NewWebSocketEvent("reconnect_required", Json{{"reason", std::move(reason)},
                                                      {"message", std::move(message)},
                                                      {"timestamp", NowUnixSeconds()}});
}

}  // namespace zelvane::api
