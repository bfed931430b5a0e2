#pragma once

// The local control API of the service: the WebSocket event channel and the HTTP API, with the
// configuration-file manager behind them, built from the service configuration and guarded by
// the caller policy of this host.

#include <memory>
#include <thread>

#include "api/config_file_manager.h"
#include "api/http_server.h"
#include "api/websocket_handler.h"
#include "api/websocket_server.h"
#include "app/connection_engine.h"
#include "common/logger.h"
#include "config/config.h"
#include "directory/manager.h"
#include "platform/caller_identity.h"

namespace zelvane::app {

// Lets through the local users `policy` allows, identified by the OS, and tells the API who they are
// (a reload may then name only their own files).
api::CallerAuthorizer MakeCallerAuthorizer(platform::CallerPolicy policy);

struct WebSocketComponents {
  std::unique_ptr<api::Handler> handler;
  std::unique_ptr<api::WebSocketServer> server;
  std::jthread serving;  // runs server->Start once the servers are started
};

// The handler (with the server directory, no connection manager yet) and its server on the API
// host, port + 1.
WebSocketComponents initializeWebSocketComponents(const config::AppConfig& config, directory::Manager* directory,
                                                  const api::CallerAuthorizer& authorizer, const common::LoggerPtr& log);

struct HttpComponents {
  std::unique_ptr<api::ConfigFileManager> config_files;
  std::unique_ptr<api::HttpServer> server;
};

// The configuration-file manager (whose IP filter becomes the engine's rule source) and the HTTP
// server on the API host and port, with its dependencies.
HttpComponents initializeHTTPServer(const config::AppConfig& config, const common::LoggerPtr& log,
                                    api::Handler& handler, ConnectionEngine& engine, directory::Manager* directory,
                                    const api::CallerAuthorizer& authorizer);

// Starts both listeners. A listener that cannot start is logged ("HTTP server error" or
// "WebSocket server error") and returned: the service cannot serve and must end.
common::Error startServers(const common::LoggerPtr& log, api::HttpServer& http, WebSocketComponents& websocket);

// Shutdown steps of the local API, in the service's order: the handler's loops, then the HTTP
// listener, then the WebSocket listener, both within `deadline`.
void stopWebSocketHandler(api::Handler& handler, const common::LoggerPtr& log);
void stopHTTPServer(api::HttpServer& http, std::chrono::steady_clock::time_point deadline,
                    const common::LoggerPtr& log);
void stopWebSocketServer(WebSocketComponents& websocket, std::chrono::steady_clock::time_point deadline,
                         const common::LoggerPtr& log);

}  // namespace zelvane::app
