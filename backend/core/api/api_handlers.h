#pragma once

// The routes of the local control API and what each one does in the backend. Transport, caller
// checks and middleware are HttpServer's; here a request arrives fully read and leaves as a reply.
//
// Handlers run on the server's worker threads, several at a time; they hold no locks of their own
// (the components guard their own state). Disconnect, ping and shutdown start a background task and
// answer at once; those tasks report through events and are joined when this object goes away.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/config_file_manager.h"
#include "api/events.h"
#include "common/error.h"
#include "common/logger.h"
#include "common/task_supervisor.h"
#include "common/user_id.h"
#include "directory/manager.h"
#include "engine/kill_switch.h"
#include "engine/manager.h"

namespace zelvane::api {

// One request as a handler sees it: its body fully read.
struct ApiRequest {
  std::string method;
  std::string path;  // without the query
  std::string body;
  std::optional<common::UserId> caller;  // the sender's user, when the OS told us
};

// One answer. An empty content type means no body at all.
struct ApiReply {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  // Started once the answer has been written (or writing it failed), never before.
  std::function<void()> after_sent;
};

class ApiHandlers;
using ApiHandler = ApiReply (ApiHandlers::*)(const ApiRequest&);

struct ApiRoute {
  std::string_view method;
  std::string_view path;  // full path, prefix included
  ApiHandler handler;
};

enum class RouteMatch { Found, NotFound, MethodNotAllowed };

class ApiHandlers {
 public:
  // `broadcaster` (the WebSocket handler's queue) may be null: events are then dropped. It must
  // outlive this object, and so must the dependencies.
  ApiHandlers(common::LoggerPtr log, EventBroadcaster* broadcaster);
  ~ApiHandlers();
  ApiHandlers(const ApiHandlers&) = delete;
  ApiHandlers& operator=(const ApiHandlers&) = delete;

  void SetDependencies(engine::Manager* connection_manager, directory::Manager* server_manager,
                       ConfigFileManager* config_file_manager);
  // The last step of POST /shutdown: ends the process. Default: flush the log, then end with
  // exit code 0 without running static destructors (other threads still run).
  void SetExitProcessHook(std::function<void()> hook);
  // The adapter subsystem's shutdown, run by POST /shutdown; none set: the step is skipped.
  void SetAdapterShutdownHook(std::function<common::Error()> hook);
  // The kill switch; it must outlive this object. A user's disconnect is reported to it first.
  void SetKillSwitch(engine::KillSwitch* kill_switch);

  // Finds the route of `method` and `path`; `route` is set when found.
  RouteMatch Find(std::string_view method, std::string_view path, const ApiRoute** route) const;
  // Runs a route's handler (no middleware; exceptions pass through).
  ApiReply Call(const ApiRoute& route, const ApiRequest& request) { return (this->*route.handler)(request); }

  // Waits until the background tasks have ended, at most `timeout`; true when none runs.
  bool WaitForTasks(std::chrono::milliseconds timeout) { return tasks_.WaitAll(timeout); }

  // Answers: the JSON text with its status (the fixed fallback body when the value cannot be
  // encoded), and the failure envelope with the message at the top and in "error".
  ApiReply writeJSON(unsigned status, const Json& value) const;
  ApiReply writeErrorResponse(unsigned status, int code, std::string type, std::string message) const;

 private:
  ApiReply handleLogin(const ApiRequest& request);
  ApiReply handleServers(const ApiRequest& request);
  ApiReply handlePing(const ApiRequest& request);
  ApiReply handleConnect(const ApiRequest& request);
  ApiReply handleDisconnect(const ApiRequest& request);
  ApiReply handleStatus(const ApiRequest& request);
  ApiReply handleInterface(const ApiRequest& request);
  ApiReply handleGetRouting(const ApiRequest& request);
  ApiReply handleSetRouting(const ApiRequest& request);
  ApiReply handleGetKillSwitch(const ApiRequest& request);
  ApiReply handleSetKillSwitch(const ApiRequest& request);
  ApiReply handleServerProvider(const ApiRequest& request);
  ApiReply handleServerListReload(const ApiRequest& request);
  ApiReply handleIpFilterReload(const ApiRequest& request);
  ApiReply handleHealth(const ApiRequest& request);
  ApiReply handleShutdown(const ApiRequest& request);

  // A failure whose top-level "message" differs from the error's own.
  ApiReply writeFailure(unsigned status, int code, std::string type, std::string message, std::string top) const;
  ApiReply noConnectionManager() const;

  // The health version: APP_VERSION when set and not empty, else the fixed fallback.
  static std::string getApplicationVersion();

  ApiReply loginFailure(const common::Error& error) const;
  // The password travels encoded; a failure to decode or any refusal becomes one error.
  common::Error authenticate(engine::Manager& engine, const std::string& username, const std::string& password,
                             const directory::Server& server);
  void runShutdown();
  void broadcastStatusEvent(const StatusInfo& status);
  void broadcastErrorEvent(int code, std::string message, std::string type);
  void broadcast(WebSocketEvent event);

  common::LoggerPtr log_;
  EventBroadcaster* broadcaster_;
  std::atomic<engine::Manager*> connection_manager_{nullptr};
  std::atomic<directory::Manager*> server_manager_{nullptr};
  std::atomic<ConfigFileManager*> config_file_manager_{nullptr};
  std::atomic<engine::KillSwitch*> kill_switch_{nullptr};
  std::function<void()> exit_process_;
  std::function<common::Error()> shutdown_adapter_;
  // A ping task started and not ended: the directory flags its round only once the task runs.
  std::atomic<bool> ping_task_running_{false};
  std::atomic<bool> shutdown_started_{false};

  // Last: its destructor joins the background tasks while everything they use still exists.
  common::TaskSupervisor tasks_;
};

}  // namespace zelvane::api
