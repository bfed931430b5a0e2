/*
 * Wires up the WebSocket and HTTP listeners of the control API, starts them and stops them. The
 * WebSocket parts come first because initializeHTTPServer needs their handler, and the engine's
 * manager must exist by then too. startServers starts HTTP, then opens the WebSocket port and
 * serves it on a thread of its own. Both servers get the same authorizer, time-outs and limits,
 * and the two listener stops count down to one shared deadline.
 */
#include "app/local_api_setup.h"

#include "common/panic_logger.h"
#include "common/stack_trace.h"
#include "platform/process.h"

namespace zelvane::app {
namespace {

using common::Field;
using common::String;

constexpr auto kListenerTimeout = std::chrono::seconds(15);
constexpr auto kListenerShutdown = std::chrono::seconds(5);

platform::TcpEndpoint ToTcpEndpoint(const boost::asio::ip::tcp::endpoint& endpoint) {
  return platform::TcpEndpoint{endpoint.address().to_string(), endpoint.port()};
}

// Each listener: 256 connections in all, 32 per user but the system's and the service's own.
api::ConnectionLimits ListenerLimits() {
  return api::ConnectionLimits{.total = 256, .per_user = 32, .uncapped_users = platform::SystemAndServiceUsers()};
}

}  // namespace

api::CallerAuthorizer MakeCallerAuthorizer(platform::CallerPolicy policy) {
  // The policy moves into the closure, so the authorizer can be handed to both servers and depends
  // on nothing of its caller's. Endpoints become plain text and a port, which keeps Boost types
  // out of the platform call.
  return [policy = std::move(policy)](const boost::asio::ip::tcp::endpoint& local,
                                             const boost::asio::ip::tcp::endpoint& remote) {
    return policy.CheckPeer(ToTcpEndpoint(local), ToTcpEndpoint(remote));
  };
}

WebSocketComponents initializeWebSocketComponents(const config::AppConfig& config, directory::Manager* directory,
                                                  const api::CallerAuthorizer& authorizer, const common::LoggerPtr& log) {
  WebSocketComponents components;
  components.handler = std::make_unique<api::Handler>(log, directory, api::WebSocketTimings{}, authorizer);
  api::WebSocketServerConfig server_config;
  server_config.host = config.api.host;
  // Derived, not configured: an api.port of 8000 puts the events on 8001, so api.port can be 65534
  // at most. realMain logs the same offset through ApiAddress, and the two must change together.
  server_config.port = config.api.port + 1;
  server_config.read_timeout = kListenerTimeout;
  server_config.write_timeout = kListenerTimeout;
  server_config.shutdown_timeout = kListenerShutdown;
  server_config.limits = ListenerLimits();
  // The server is given a reference to the handler, so the handler is made first.
  // WebSocketComponents declares them in that order, which destroys the server before the handler.
  components.server = std::make_unique<api::WebSocketServer>(log, server_config, *components.handler, authorizer);
  return components;
}

HttpComponents initializeHTTPServer(const config::AppConfig& config, const common::LoggerPtr& log,
                                    api::Handler& handler, ConnectionEngine& engine, directory::Manager* directory,
                                    const api::CallerAuthorizer& authorizer) {
  HttpComponents components;
  components.config_files =
      std::make_unique<api::ConfigFileManager>(log->WithModule("config-file"), directory, platform::FileOwner);
  // From here the engine's manager refers to an object inside config_files, which must therefore
  // outlive it. The destructor of Components sees to that by resetting the engine early.
  engine.manager->SetIpFilterProvider(&components.config_files->GetIpFilterManager());

  api::HttpServerConfig server_config;
  server_config.host = config.api.host;
  server_config.port = config.api.port;
  server_config.read_timeout = kListenerTimeout;
  server_config.write_timeout = kListenerTimeout;
  server_config.shutdown_timeout = kListenerShutdown;
  server_config.limits = ListenerLimits();
  components.server = std::make_unique<api::HttpServer>(server_config, log->WithModule("http"), &handler);
  components.server->SetDependencies(engine.manager.get(), directory, components.config_files.get());
  components.server->SetCallerAuthorizer(authorizer);
  // Holds the engine by reference, so the HTTP server has to be destroyed before the engine. The
  // hook runs the same Shutdown as shutdownTUNSubsystem.
  components.server->SetAdapterShutdownHook([&engine] { return engine.tun.Shutdown(); });
  return components;
}

common::Error startServers(const common::LoggerPtr& log, api::HttpServer& http, WebSocketComponents& websocket) {
  if (common::Error error = http.Start()) {
    log->Error("HTTP server error", Field{"error", error});
    return error;
  }
  // Called on this thread so that a port that cannot be opened is returned to the caller. HTTP is
  // already running at this point, and realMain stops it through stopComponents.
  if (common::Error error = websocket.server->Listen()) {
    log->Error("WebSocket server error", Field{"error", error});
    return error;
  }
  // The thread uses a raw pointer to the server and must end before the server is destroyed. As
  // the last member of WebSocketComponents, the jthread is joined first even without
  // stopWebSocketServer.
  websocket.serving = std::jthread([log, server = websocket.server.get()] {
    try {
      if (common::Error error = server->Start()) log->Error("WebSocket server error", Field{"error", error});
    } catch (const std::exception& crash) {
      log->Error("WebSocket server panic", String("panic", crash.what()),
                 String("stack", common::StackTrace::Capture().Text()));
      common::LogPanic(log, crash.what());
      // Ends the process without running destructors or exit handlers, so the crash has to be
      // logged before this line.
      std::_Exit(1);
    }
  });
  return common::Error();
}

void stopWebSocketHandler(api::Handler& handler, const common::LoggerPtr& log) {
  log->Info("Stopping WebSocket handler");
  handler.Stop();
  log->Info("WebSocket handler stopped successfully");
}

void stopHTTPServer(api::HttpServer& http, std::chrono::steady_clock::time_point deadline,
                    const common::LoggerPtr& log) {
  log->Info("Stopping HTTP server");
  // Earlier stop steps use up the same deadline, so the rest can be negative: 12 s spent out of 10
  // s leaves -2000 ms, which is raised to 0 below.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (common::Error error = http.Stop(std::max(left, std::chrono::milliseconds(0)))) {
    log->Error("Failed to stop HTTP server", Field{"error", error}, String("component", "http_server"));
    return;
  }
  log->Info("HTTP server stopped successfully");
}

void stopWebSocketServer(WebSocketComponents& websocket, std::chrono::steady_clock::time_point deadline,
                         const common::LoggerPtr& log) {
  log->Info("Stopping WebSocket server");
  common::Error error = websocket.server->Stop(deadline);
  // Joined before the error is looked at, so the thread has ended on both paths. It is not
  // joinable if startServers failed before creating it, and join would then throw.
  if (websocket.serving.joinable()) websocket.serving.join();
  if (error) {
    log->Error("Failed to stop WebSocket server", Field{"error", error}, String("component", "websocket_server"));
    return;
  }
  log->Info("WebSocket server stopped successfully");
}

}  // namespace zelvane::app
