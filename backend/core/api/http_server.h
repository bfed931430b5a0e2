#pragma once

// The local HTTP control API of the service (HTTP/1.1 with keep-alive on Boost.Beast), under /api.
//
// One I/O thread accepts connections and reads and writes them; handlers run on a pool of worker
// threads, so a long login or connect does not hold up a status request. Before routing, every
// request must come from an allowed caller (checked when the connection is accepted and again
// before the request runs), name a loopback Host and,
// when it carries an Origin, a loopback origin; POST routes take only JSON bodies of bounded size.
// No answer grants cross-origin access.
//
// The dependencies, the broadcaster and the hooks must outlive the server; the background tasks of
// the handlers are joined when the server goes away.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api/config_file_manager.h"
#include "api/connection_admission.h"
#include "api/events.h"
#include "api/request_guard.h"
#include "common/error.h"
#include "common/logger.h"
#include "directory/manager.h"
#include "engine/kill_switch.h"
#include "engine/manager.h"

namespace zelvane::api {

struct HttpServerConfig {
  std::string host = "localhost";
  int port = 8080;  // 0: any free port (see HttpServer::Port)
  // Reading one request (from its first byte, or from the end of the previous answer on a kept-alive
  // connection) and writing one answer. The handler's own time counts against neither.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(15);
  std::chrono::milliseconds write_timeout = std::chrono::seconds(15);
  std::chrono::milliseconds shutdown_timeout = std::chrono::seconds(5);
  // Connections beyond these are closed as soon as they are accepted.
  ConnectionLimits limits;
  // A refused caller is read only this long before it is told so and closed.
  std::chrono::milliseconds refused_read_timeout = std::chrono::seconds(2);
  std::size_t worker_threads = 16;
};

class HttpServer {
 public:
  // For a server built without a configuration: localhost:8080.
  static HttpServerConfig DefaultConfig() { return HttpServerConfig{}; }

  // `broadcaster` may be null: the handlers' events are then dropped.
  HttpServer(HttpServerConfig config, common::LoggerPtr log, EventBroadcaster* broadcaster);
  // Stops the server (with the configured deadline) and joins every thread and task it started.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Call these before Start.
  void SetDependencies(engine::Manager* connection_manager, directory::Manager* server_manager,
                       ConfigFileManager* config_file_manager);
  // Decides whether a connection's peer may use the API; none set: everyone may.
  void SetCallerAuthorizer(CallerAuthorizer authorizer);
  // How POST /shutdown ends the process (default: flush the log and exit 0 at once).
  void SetExitProcessHook(std::function<void()> hook);
  // The adapter subsystem's shutdown, a step of POST /shutdown.
  void SetAdapterShutdownHook(std::function<common::Error()> hook);
  // The kill switch behind /settings/killswitch; none set: that route answers 500.
  void SetKillSwitch(engine::KillSwitch* kill_switch);

  // Binds the configured address and serves on the server's own threads; returns at once.
  // Fails with "failed to listen on <host>:<port>: <cause>" (port in use, unknown host). Once only.
  common::Error Start();
  // Stops accepting, closes idle connections and lets requests in progress finish, at most until
  // `deadline`; then closes the rest and fails with "failed to shutdown HTTP server: ...".
  // Handlers still running are joined by the destructor.
  common::Error Stop(std::chrono::milliseconds deadline);

  // The bound port (useful with port 0); 0 before Start.
  std::uint16_t Port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvane::api
