#include "api/api_handlers.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "api/request_bodies.h"
#include "common/detailed_error.h"
#include "build_settings.h"
#include "config/credential.h"

namespace zelvane::api {
namespace {

using namespace std::chrono_literals;
using common::Any;
using common::ErrorCode;
using common::Field;
using common::String;

constexpr int Code(ErrorCode code) { return static_cast<int>(code); }

// A reload may name only files its caller owns, so that one local user cannot make the
// privileged backend read another's files or the system's (root's files are thus for root only).
// A server that learns no caller (built without a caller check) accepts any owner.
FileOwnerPolicy OwnedByCaller(const ApiRequest& request) {
  if (!request.caller) return {};
  return [caller = *request.caller](const common::UserId& owner) { return owner == caller; };
}

// The body written when an answer cannot be encoded (its status is kept).
constexpr std::string_view kEncodeFailureBody =
    R"({"error":{"code":500,"type":"internal_error","message":"Failed to encode response"}})";
constexpr auto kLoginPingTimeout = 30s;
// Lets the last event reach the UI before the process ends.
constexpr auto kShutdownEventGrace = 100ms;

// The current server as the status answers show it: identity and address only.
ServerInfo CurrentServerInfo(const directory::Server& server) {
  ServerInfo info = convertServerToAPI(server);
  info.ping = 0;
  info.is_auto = false;
  info.status.clear();
  return info;
}

bool IsAuthFailureCode(int code) { return code == Code(ErrorCode::Unauthenticated) || (code >= 2100 && code <= 2199); }

}  // namespace

ApiHandlers::ApiHandlers(common::LoggerPtr log, EventBroadcaster* broadcaster)
    : log_(std::move(log)), broadcaster_(broadcaster), tasks_(log_) {
  exit_process_ = [log = log_] {
    log->Sync();
    std::fflush(nullptr);
    std::_Exit(0);
  };
}

ApiHandlers::~ApiHandlers() = default;

void ApiHandlers::SetDependencies(engine::Manager* connection_manager, directory::Manager* server_manager,
                                  ConfigFileManager* config_file_manager) {
  connection_manager_ = connection_manager;
  server_manager_ = server_manager;
  config_file_manager_ = config_file_manager;
}

void ApiHandlers::SetExitProcessHook(std::function<void()> hook) { exit_process_ = std::move(hook); }

void ApiHandlers::SetAdapterShutdownHook(std::function<common::Error()> hook) { shutdown_adapter_ = std::move(hook); }

void ApiHandlers::SetKillSwitch(engine::KillSwitch* kill_switch) { kill_switch_ = kill_switch; }

RouteMatch ApiHandlers::Find(std::string_view method, std::string_view path, const ApiRoute** route) const {
  static const ApiRoute kRoutes[] = {
      {"POST", "/api/login", &ApiHandlers::handleLogin},
      {"GET", "/api/servers", &ApiHandlers::handleServers},
      {"POST", "/api/servers/ping", &ApiHandlers::handlePing},
      {"POST", "/api/connect", &ApiHandlers::handleConnect},
      {"POST", "/api/disconnect", &ApiHandlers::handleDisconnect},
      {"GET", "/api/status", &ApiHandlers::handleStatus},
      {"GET", "/api/interface", &ApiHandlers::handleInterface},
      {"GET", "/api/settings/routing", &ApiHandlers::handleGetRouting},
      {"POST", "/api/settings/routing", &ApiHandlers::handleSetRouting},
      {"GET", "/api/settings/killswitch", &ApiHandlers::handleGetKillSwitch},
      {"POST", "/api/settings/killswitch", &ApiHandlers::handleSetKillSwitch},
      {"POST", "/api/servers/provider", &ApiHandlers::handleServerProvider},
      {"POST", "/api/serverlist/reload", &ApiHandlers::handleServerListReload},
      {"POST", "/api/ipfilter/reload", &ApiHandlers::handleIpFilterReload},
      {"GET", "/api/health", &ApiHandlers::handleHealth},
      {"POST", "/api/shutdown", &ApiHandlers::handleShutdown},
  };
  RouteMatch match = RouteMatch::NotFound;
  for (const ApiRoute& candidate : kRoutes) {
    if (candidate.path != path) continue;
    if (candidate.method == method) {
      *route = &candidate;
      return RouteMatch::Found;
    }
    match = RouteMatch::MethodNotAllowed;
  }
  return match;
}

// --- answers ---

ApiReply ApiHandlers::writeJSON(unsigned status, const Json& value) const {
  ApiReply reply{.status = status, .content_type = "application/json", .body = {}, .after_sent = {}};
  try {
    reply.body = EncodeJsonLine(value);
  } catch (const std::exception& error) {
    log_->Error("Failed to encode JSON response", String("error", error.what()));
    reply.body = std::string(kEncodeFailureBody);
  }
  return reply;
}

ApiReply ApiHandlers::writeErrorResponse(unsigned status, int code, std::string type, std::string message) const {
  return writeJSON(status, ToJson(NewErrorResponse(code, std::move(type), std::move(message))));
}

ApiReply ApiHandlers::writeFailure(unsigned status, int code, std::string type, std::string message,
                                   std::string top) const {
  Response response = NewErrorResponse(code, std::move(type), std::move(message));
  response.message = std::move(top);
  return writeJSON(status, ToJson(response));
}

ApiReply ApiHandlers::noConnectionManager() const {
  return writeFailure(500, Code(ErrorCode::ApiInternal), "internal_error", "Connection manager not initialized",
                      "Internal server error");
}

// Login failures are answered with 200: the UI reads the "error" object.
ApiReply ApiHandlers::loginFailure(const common::Error& error) const {
  const int code = Code(common::GetCode(error));
  std::string type = "internal_error";
  if (code == Code(ErrorCode::InvalidArgument)) {
    type = "invalid_request";
  } else if (IsAuthFailureCode(code)) {
    type = "auth_failed";
  }
  return writeErrorResponse(200, code, std::move(type), error.Text());
}

std::string ApiHandlers::getApplicationVersion() {
  const char* version = std::getenv("APP_VERSION");
  if (version != nullptr && *version != '\0') return version;
  return std::string(build::kApiDefaultVersion);
}

// --- events ---

void ApiHandlers::broadcast(WebSocketEvent event) {
  if (broadcaster_ != nullptr) broadcaster_->Broadcast(std::move(event));
}

void ApiHandlers::broadcastStatusEvent(const StatusInfo& status) { broadcast(NewStatusEvent(status)); }

void ApiHandlers::broadcastErrorEvent(int code, std::string message, std::string type) {
  broadcast(NewErrorEvent(code, std::move(message), std::move(type)));
}

// --- login and connection ---

common::Error ApiHandlers::authenticate(engine::Manager& engine, const std::string& username,
                                        const std::string& password, const directory::Server& server) {
  auto decoded = config::SimpleDecryptCredential(password);
  if (!decoded) {
    return common::WrapWithCode(ErrorCode::Unauthenticated, decoded.GetError(), "Failed to decrypt password");
  }
  auto result = engine.Authenticate(username, decoded->Reveal(), server.server_name, server.server_port);
  if (!result) return common::WrapWithCode(ErrorCode::Unauthenticated, result.GetError(), "Authentication failed");
  if (!result->success) {
    const int code = result->error_code >= 2100 && result->error_code <= 2199 ? result->error_code
                                                                              : Code(ErrorCode::Unauthenticated);
    return common::NewWithCode(static_cast<ErrorCode>(code), "Authentication rejected: " + result->error_message);
  }
  return common::Error();
}

ApiReply ApiHandlers::handleLogin(const ApiRequest& request) {
  const auto body = readJSON<LoginRequest>(request.body);
  if (!body) return loginFailure(common::NewWithCode(ErrorCode::InvalidArgument, "Invalid request body"));
  if (body->username.empty() || body->password.empty()) {
    return loginFailure(common::NewWithCode(ErrorCode::InvalidArgument, "Username and password are required"));
  }
  engine::Manager* engine = connection_manager_;
  directory::Manager* directory = server_manager_;
  if (engine == nullptr || directory == nullptr) {
    log_->Error("Login without connection manager or server manager");
    return writeErrorResponse(500, Code(ErrorCode::Internal), "internal_error", "Internal server error");
  }
  log_->Info("Login request received", String("username", body->username));

  if (common::Error error = directory->PingServersAndWait(kLoginPingTimeout)) {
    log_->Warn("Ping operation failed or timed out, but continuing with server selection", Field{"error", error});
  }
  auto best = directory->SelectBestAutoServer();
  if (!best) {
    log_->Error("No auto servers available for login", Field{"error", best.GetError()});
    return writeErrorResponse(503, Code(ErrorCode::NotFound), "no_auto_servers", "No auto servers available");
  }
  const ServerInfo server = convertServerToAPI(*best);
  broadcastStatusEvent({.status = "connecting", .message = "Authenticating with " + server.name, .server = server});

  if (common::Error error = authenticate(*engine, body->username, body->password, *best)) {
    log_->Error("Login authentication failed", Field{"error", error}, String("username", body->username),
                String("server", best->server_name));
    broadcastStatusEvent({.status = "error", .message = "Authentication failed: " + error.Text(), .server = server});
    broadcastErrorEvent(Code(common::GetCode(error)), error.Text(), "auth_failed");
    return loginFailure(error);
  }
  log_->Info("Login successful", String("username", body->username), String("server", best->server_name));
  broadcastStatusEvent(
      {.status = "disconnected", .message = "Authentication successful, preparing to connect", .server = server});
  return writeJSON(200, ToJson(NewResponse("Login successful", Json{{"best_server", ToJson(server)}})));
}

ApiReply ApiHandlers::handleConnect(const ApiRequest& request) {
  engine::Manager* engine = connection_manager_;
  if (engine == nullptr) return noConnectionManager();
  directory::Manager* directory = server_manager_;
  if (directory == nullptr) {
    return writeFailure(500, Code(ErrorCode::ApiInternal), "internal_error", "Server manager not initialized",
                          "Internal server error");
  }
  const auto invalid = [this](std::string message) {
    return writeErrorResponse(400, Code(ErrorCode::ApiInvalidRequest), "invalid_request", std::move(message));
  };
  const auto body = readJSON<ConnectRequest>(request.body);
  if (!body) return invalid("Invalid request body");
  if (body->server_id.empty()) return invalid("Server ID is required");
  if (body->username.empty()) return invalid("Username is required");
  if (body->password.empty()) return invalid("Password is required");

  auto found = directory->GetServer(body->server_id);
  if (!found) {
    return writeErrorResponse(400, Code(ErrorCode::NotFound), "server_not_found", "Server not found");
  }
  const directory::Server& target = *found;
  const ServerInfo server = convertServerToAPI(target);
  log_->Info("Connect request received", String("server_id", target.id), String("username", body->username));
  broadcastStatusEvent({.status = "connecting", .message = "connecting", .server = server});
  engine->SetCurrentServer(target);

  auto password = config::SimpleDecryptCredential(body->password);
  if (!password) {
    log_->Error("Failed to decode password of connect request", Field{"error", password.GetError()});
    return invalid("Invalid password format");
  }
  engine->SetCredentials(body->username, password->Reveal());
  if (common::Error error = engine->AuthAndConnect(target.server_name, target.server_port)) {
    log_->Error("Connection failed", Field{"error", error}, String("server", target.server_name));
    broadcastStatusEvent({.status = "error", .message = "connection_failed", .server = server});
    broadcastErrorEvent(Code(ErrorCode::ApiConnectionFailed), error.Text(), "connection_failed");
    return writeFailure(500, Code(ErrorCode::ApiConnectionFailed), "connection_failed", error.Text(),
                          "Connection failed");
  }

  Json interface_info = nullptr;
  if (auto info = engine->GetInterfaceInfo()) {
    interface_info = ToJson(*info);
  } else {
    log_->Warn("Failed to get interface info after connecting", Field{"error", info.GetError()});
  }
  broadcastStatusEvent({.status = "connected",
                        .message = "connected",
                        .server = server,
                        .connected_time = UnixSeconds(engine->GetStatus().connected_time)});
  log_->Info("Connection successful", String("server", target.server_name));
  return writeJSON(200, ToJson(NewResponse("Connection successful",
                                           Json{{"server", ToJson(server)}, {"interface_info", interface_info}})));
}

ApiReply ApiHandlers::handleDisconnect(const ApiRequest&) {
  engine::Manager* engine = connection_manager_;
  if (engine == nullptr) return noConnectionManager();
  StatusInfo disconnecting{.status = "disconnecting", .message = "Disconnecting"};
  if (const engine::Status status = engine->GetStatus(); status.server) {
    disconnecting.server = CurrentServerInfo(*status.server);
  }
  broadcastStatusEvent(disconnecting);
  if (engine::KillSwitch* kill_switch = kill_switch_) kill_switch->UserDisconnect();
  tasks_.Start("api-disconnect", [this, engine](std::stop_token) {
    if (common::Error error = engine->Disconnect()) {
      log_->Error("Failed to disconnect", Field{"error", error});
      broadcastStatusEvent({.status = "error", .message = "Failed to disconnect: " + error.Text()});
      broadcastErrorEvent(Code(ErrorCode::ApiDisconnectionFailed), error.Text(), "disconnection_failed");
      return error;
    }
    broadcastStatusEvent({.status = "disconnected", .message = "user_disconnect"});
    return common::Error();
  });
  return writeJSON(200, ToJson(NewResponse("Disconnection started")));
}

ApiReply ApiHandlers::handleStatus(const ApiRequest&) {
  engine::Manager* engine = connection_manager_;
  if (engine == nullptr) return noConnectionManager();
  const engine::Status status = engine->GetStatus();
  StatusInfo info = StatusInfoFrom(status);
  if (status.server) info.server = CurrentServerInfo(*status.server);
  return writeJSON(200, ToJson(NewResponse("", ToJson(info))));
}

ApiReply ApiHandlers::handleInterface(const ApiRequest&) {
  engine::Manager* engine = connection_manager_;
  if (engine == nullptr) return noConnectionManager();
  auto info = engine->GetInterfaceInfo();
  if (!info) {
    log_->Error("Failed to get interface info", Field{"error", info.GetError()});
    return writeFailure(500, Code(ErrorCode::ApiInternal), "internal_error",
                          "Failed to get interface info: " + info.GetError().Text(), "Failed to get interface info");
  }
  return writeJSON(200, ToJson(NewResponse("", ToJson(*info))));
}

// --- servers ---

ApiReply ApiHandlers::handleServers(const ApiRequest&) {
  directory::Manager* directory = server_manager_;
  if (directory == nullptr) {
    return writeErrorResponse(500, Code(ErrorCode::Internal), "internal_error", "Internal server error");
  }
  return writeJSON(200, ToJson(NewResponse("", ToJson(convertServersToAPI(directory->GetServers())))));
}

ApiReply ApiHandlers::handlePing(const ApiRequest&) {
  directory::Manager* directory = server_manager_;
  if (directory == nullptr) {
    return writeErrorResponse(500, Code(ErrorCode::Internal), "internal_error", "Internal server error");
  }
  if (directory->IsPingInProgress() || ping_task_running_.exchange(true)) {
    return writeJSON(200, ToJson(NewResponse("Ping operation already in progress")));
  }
  // Until the task owns the flag, a failure here gives it back.
  struct Release {
    std::atomic<bool>* flag;
    ~Release() {
      if (flag != nullptr) *flag = false;
    }
  } release{&ping_task_running_};
  broadcast(NewWebSocketEvent("ping_start"));
  tasks_.Start("api-ping", [this, directory](std::stop_token) {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = false; }
    } done{ping_task_running_};
    if (common::Error error = directory->PingServers()) {
      log_->Error("Failed to ping servers", Field{"error", error});
      broadcastErrorEvent(Code(ErrorCode::NetworkUnreachable), "Failed to ping servers: " + error.Text(), "ping_failed");
      return error;
    }
    broadcast(NewServersEvent(convertServersToAPI(directory->GetServers())));
    broadcast(NewWebSocketEvent("ping_complete"));
    return common::Error();
  });
  release.flag = nullptr;
  return writeJSON(200, ToJson(NewResponse("Server ping started")));
}

ApiReply ApiHandlers::handleServerProvider(const ApiRequest& request) {
  directory::Manager* directory = server_manager_;
  if (directory == nullptr) {
    return writeFailure(500, Code(ErrorCode::ApiInternal), "internal_error", "Server manager not initialized",
                          "Internal server error");
  }
  // A missing URL reads as empty; the directory refuses that and keeps its source.
  const auto body = readJSON<ProviderRequest>(request.body);
  if (!body) {
    return writeErrorResponse(400, Code(ErrorCode::ApiInvalidRequest), "invalid_request",
                              "Invalid server provider request");
  }
  if (common::Error error = directory->SetServerListURL(body->url)) {
    log_->Error("Failed to set server list URL", Field{"error", error});
    return writeFailure(500, Code(ErrorCode::ApiInternal), "internal_error",
                          "Failed to set server list URL: " + error.Text(), "Failed to set server list URL");
  }
  return writeJSON(200, ToJson(NewResponse("Server provider URL updated")));
}

// --- routing settings ---

ApiReply ApiHandlers::handleGetRouting(const ApiRequest&) {
  engine::Manager* engine = connection_manager_;
  if (engine == nullptr) return noConnectionManager();
  return writeJSON(200, ToJson(NewResponse("", ToJson(engine->GetRoutingSettings()))));
}

ApiReply ApiHandlers::handleSetRouting(const ApiRequest& request) {
  engine::Manager* engine = connection_manager_;
  if (engine == nullptr) return noConnectionManager();
  const auto body = readJSON<RoutingRequest>(request.body);
  if (!body) {
    return writeErrorResponse(400, Code(ErrorCode::ApiInvalidRequest), "invalid_request", "Invalid routing settings");
  }
  if (body->mode != "all" && body->mode != "ipfilter" && body->mode != "custom") {
    return writeErrorResponse(400, Code(ErrorCode::ApiInvalidRequest), "invalid_request", "Invalid routing mode");
  }
  if (common::Error error = engine->SetRoutingSettings(body->mode, body->custom_routes)) {
    log_->Error("Failed to set routing settings", Field{"error", error});
    return writeFailure(500, Code(ErrorCode::ApiInternal), "internal_error",
                          "Failed to set routing settings: " + error.Text(), "Failed to set routing settings");
  }
  return writeJSON(200, ToJson(NewResponse("Routing settings updated")));
}

// --- kill switch ---

ApiReply ApiHandlers::handleGetKillSwitch(const ApiRequest&) {
  engine::KillSwitch* kill_switch = kill_switch_;
  if (kill_switch == nullptr) {
    return writeErrorResponse(500, Code(ErrorCode::ApiInternal), "internal_error", "Kill switch not initialized");
  }
  return writeJSON(200, ToJson(NewResponse("", Json{{"enabled", kill_switch->Enabled()}})));
}

ApiReply ApiHandlers::handleSetKillSwitch(const ApiRequest& request) {
  engine::KillSwitch* kill_switch = kill_switch_;
  if (kill_switch == nullptr) {
    return writeErrorResponse(500, Code(ErrorCode::ApiInternal), "internal_error", "Kill switch not initialized");
  }
  const auto body = readJSON<KillSwitchRequest>(request.body);
  if (!body) {
    return writeErrorResponse(400, Code(ErrorCode::ApiInvalidRequest), "invalid_request", "Invalid kill switch settings");
  }
  kill_switch->SetEnabled(body->enabled);
  return writeJSON(200, ToJson(NewResponse("Kill switch settings updated")));
}

// --- configuration files ---

ApiReply ApiHandlers::handleServerListReload(const ApiRequest& request) {
  ConfigFileManager* files = config_file_manager_;
  if (files == nullptr) {
    return writeErrorResponse(500, Code(ErrorCode::Internal), "internal_error", "Configuration manager not initialized");
  }
  auto body = readJSON<ServerListReloadRequest>(request.body);
  if (!body) {
    return writeErrorResponse(400, Code(ErrorCode::InvalidArgument), "invalid_request", "Invalid request body");
  }
  if (body->domain.empty() || body->version.empty() || body->file_path.empty() || body->device_uuid.empty()) {
    return writeErrorResponse(400, Code(ErrorCode::InvalidArgument), "missing_parameters", "All parameters are required");
  }
  if (body->service_type.empty()) body->service_type = "serverlist";
  if (common::Error error =
          files->ReloadServerList(body->domain, body->version, body->file_path, body->device_uuid, body->service_type,
                                  OwnedByCaller(request))) {
    log_->Error("Failed to reload server list", Field{"error", error}, String("domain", body->domain));
    return writeErrorResponse(500, Code(ErrorCode::Internal), "reload_failed",
                              "Failed to reload serverlist: " + error.Text());
  }
  // The answer names "serverlist" whatever type was loaded: the UI reads it that way.
  Json data{{"success", true}, {"message", "ServerList reloaded successfully"}};
  if (!body->domain.empty()) data["domain"] = body->domain;
  if (!body->version.empty()) data["version"] = body->version;
  data["service_type"] = "serverlist";
  data["need_reload"] = true;
  return writeJSON(200, ToJson(NewResponse("", std::move(data))));
}

ApiReply ApiHandlers::handleIpFilterReload(const ApiRequest& request) {
  ConfigFileManager* files = config_file_manager_;
  if (files == nullptr) {
    return writeErrorResponse(500, Code(ErrorCode::Internal), "internal_error", "Configuration manager not initialized");
  }
  const auto body = readJSON<IpFilterReloadRequest>(request.body);
  if (!body) {
    return writeErrorResponse(400, Code(ErrorCode::InvalidArgument), "invalid_request", "Invalid request body");
  }
  if (body->domain.empty() || body->device_uuid.empty()) {
    return writeErrorResponse(400, Code(ErrorCode::InvalidArgument), "missing_parameters",
                              "Domain and device UUID are required");
  }
  std::string operation;
  if (body->clear_cache || (body->version.empty() && body->file_path.empty())) {
    operation = "clear_cache";
    if (common::Error error = files->ClearIpFilterCache(body->domain)) {
      log_->Error("Failed to clear IP filter cache", Field{"error", error}, String("domain", body->domain));
      return writeErrorResponse(500, Code(ErrorCode::Internal), "clear_failed",
                                "Failed to clear IP filter cache: " + error.Text());
    }
  } else {
    if (body->version.empty() || body->file_path.empty()) {
      return writeErrorResponse(400, Code(ErrorCode::InvalidArgument), "missing_parameters",
                                "Version and file path are required for reload operation");
    }
    operation = "reload";
    if (common::Error error = files->ReloadIpFilter(body->domain, body->version, body->file_path, body->device_uuid,
                                                    false, OwnedByCaller(request))) {
      log_->Error("Failed to reload IP filter", Field{"error", error}, String("domain", body->domain));
      return writeErrorResponse(500, Code(ErrorCode::Internal), "reload_failed",
                                "Failed to reload IP filter: " + error.Text());
    }
  }
  // Keys in alphabetical order.
  Json data{{"domain", body->domain},
            {"message", fmt::format("IP Filter {} completed successfully", operation)},
            {"need_reload", true},
            {"operation", operation},
            {"service_type", "ipfilter"},
            {"success", true},
            {"version", body->version}};
  return writeJSON(200, ToJson(NewResponse("", std::move(data))));
}

// --- service ---

ApiReply ApiHandlers::handleHealth(const ApiRequest&) {
  engine::Manager* engine = connection_manager_;
  const std::string vpn_status = engine != nullptr ? engine->GetStatus().status : "disconnected";
  return writeJSON(200, ToJson(NewResponse(
                            "", Json{{"status", "ok"}, {"version", getApplicationVersion()}, {"vpn_status", vpn_status}})));
}

ApiReply ApiHandlers::handleShutdown(const ApiRequest&) {
  if (connection_manager_.load() == nullptr || server_manager_.load() == nullptr) {
    return writeFailure(500, Code(ErrorCode::ApiInternal), "internal_error", "Internal server error",
                          "Internal server error");
  }
  broadcast(NewWebSocketEvent("shutdown_initiated", Json{{"message", "Service is shutting down"}}));
  ApiReply reply = writeJSON(200, ToJson(NewResponse("Service is shutting down")));
  // The steps start once the answer is out; a repeated request does not start them again.
  if (!shutdown_started_.exchange(true)) {
    reply.after_sent = [this] {
      tasks_.Start("api-shutdown", [this](std::stop_token) {
        runShutdown();
        return common::Error();
      });
    };
  }
  return reply;
}

void ApiHandlers::runShutdown() {
  log_->Info("Shutdown requested via API, initiating graceful shutdown");
  if (engine::KillSwitch* kill_switch = kill_switch_) kill_switch->Release();
  if (engine::Manager* engine = connection_manager_) {
    if (common::Error error = engine->Disconnect()) {
      log_->Error("Failed to disconnect VPN connection during API shutdown", Field{"error", error});
    }
  }
  if (directory::Manager* directory = server_manager_) {
    if (common::Error error = directory->Stop()) {
      log_->Error("Failed to stop server manager during API shutdown", Field{"error", error});
    }
  }
  if (shutdown_adapter_) {
    if (common::Error error = shutdown_adapter_()) {
      log_->Error("Failed to shutdown TUN subsystem during API shutdown", Field{"error", error});
    }
  }
  broadcast(NewWebSocketEvent("shutdown_complete", Json{{"message", "Service shutdown complete"}}));
  std::this_thread::sleep_for(kShutdownEventGrace);
  log_->Info("API shutdown complete, exiting application");
  if (exit_process_) exit_process_();
}

}  // namespace zelvane::api
