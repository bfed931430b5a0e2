#include "app/service_runtime.h"

#include <filesystem>

#include "app/command_line.h"
#include "app/connection_engine.h"
#include "app/local_api_setup.h"
#include "app/server_directory_setup.h"
#include "app/shutdown_signal.h"
#include "common/panic_logger.h"
#include "common/version.h"
#include "engine/kill_switch.h"
#include "platform/crash_signals.h"
#include "platform/process.h"
#include "platform/traffic_blocker.h"

namespace zelvane::app {
namespace {

using common::String;

std::string ApiAddress(const config::AppConfig& config, int port_offset) {
  return config.api.host + ":" + std::to_string(config.api.port + port_offset);
}

constexpr auto kListenerStopDeadline = std::chrono::seconds(10);

// The servers of the list with their addresses as last resolved (a name never resolved stays a
// name, which the blocker leaves out); no lookup here, as the block must not wait for DNS.
std::vector<platform::GatewayEndpoint> KillSwitchGateways(const directory::Manager& directory) {
  std::vector<platform::GatewayEndpoint> gateways;
  for (const directory::Server& server : directory.GetServers()) {
    std::string address = directory.GetCachedServerIP(server.server_name);
    if (address.empty()) address = server.server_name;
    gateways.push_back({std::move(address), server.server_port});
  }
  return gateways;
}

// Everything the service runs, in creation order; members are destroyed in reverse, so the API is
// gone before the engine and the directory it uses.
struct Components {
  Components() = default;
  Components(const Components&) = delete;
  Components& operator=(const Components&) = delete;
  // The engine reads the IP-filter rules of the configuration-file manager (its tasks may still
  // remove routes until it is destroyed), so that manager must outlive it: the HTTP server (whose
  // handler tasks use the engine) goes first, then the engine, then the rest in reverse order.
  ~Components() {
    http.server.reset();
    engine.reset();
  }

  std::unique_ptr<directory::Manager> directory;
  WebSocketComponents websocket;
  // Between the engine and the event channel; it outlives the engine that notifies it.
  std::unique_ptr<platform::TrafficBlocker> blocker;
  std::unique_ptr<engine::KillSwitch> kill_switch;
  std::unique_ptr<ConnectionEngine> engine;
  HttpComponents http;
};

// The stop steps in reverse dependency order: the tunnel first (routes and DNS restored while
// everything else still works), the adapter last. Each runs whatever the previous one's outcome.
void stopComponents(Components& components, const common::LoggerPtr& log) {
  const auto deadline = std::chrono::steady_clock::now() + kListenerStopDeadline;
  components.kill_switch->Release();
  disconnectForShutdown(*components.engine, log);
  stopServerManager(*components.directory, log);
  stopWebSocketHandler(*components.websocket.handler, log);
  stopHTTPServer(*components.http.server, deadline, log);
  stopWebSocketServer(components.websocket, deadline, log);
  shutdownTUNSubsystem(*components.engine, log);
}

// Waits for a stop request, then stops everything.
void performGracefulShutdown(ShutdownSignal& shutdown_signal, std::stop_token stop, const common::LoggerPtr& log,
                             Components& components) {
  const std::string reason = shutdown_signal.Wait(std::move(stop), log);
  stopComponents(components, log);
  log->Info("Zelvane Client WAN service stopped gracefully", String("version", std::string(common::VersionText())),
            String("reason", reason));
}

}  // namespace

std::string BuildToolchain() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "unknown";
#endif
}

common::Result<common::LoggerPtr> initializeLogger(const config::AppConfig& config, const std::string& config_path) {
  const config::LoggingConfig& logging = config.logging;
  common::LoggerConfig logger_config;
  logger_config.level = logging.level;
  logger_config.format = "json";
  logger_config.outputs = {
      common::LogOutput{.type = "file", .path = logging.file, .max_size = logging.max_size,
                        .max_age = logging.max_age, .max_backups = logging.max_backups},
      common::LogOutput{.type = "console"},
  };
  logger_config.enable_caller = true;
  logger_config.stacktrace_level = "ERROR";
  auto created = common::Logger::New(logger_config);
  if (!created) return created.GetError();
  const common::LoggerPtr log = *created;

  const std::string version(common::VersionText());
  log->Info("Starting Zelvane Client service", String("version", version), String("build_info", BuildToolchain()));
  log->Info("Configuration loaded successfully", String("config_path", config_path));

  const std::filesystem::path report_path = std::filesystem::path(logging.file).parent_path() / "panic_reports";
  common::InitPanicLogger(log, report_path, version);
  platform::InstallFatalSignalReporter(report_path, logging.file, version);
  log->Info("Panic logger initialized", String("report_path", report_path.string()), String("version", version));
  return log;
}

common::Error realMain(std::stop_token stop, std::span<const std::string> args) {
  // Subscribed first: a stop signal during start-up is kept for the wait below, instead of ending
  // the process with the host's routes and DNS changed.
  ShutdownSignal shutdown_signal;
  const ParsedCommandLine parsed = ParseOptions(args, "zelvane-service");
  const std::string config_path = parsed.command_line ? parsed.command_line->config_path : "config.yaml";

  auto config = config::LoadAppConfig(config_path);
  if (!config) return common::WrapError("failed to load configuration", config.GetError());

  auto logger = initializeLogger(*config, config_path);
  if (!logger) return common::WrapError("failed to initialize logger", logger.GetError());
  const common::LoggerPtr log = *logger;

  // Before anything touches the host: a second instance must not restore or change what the
  // running one set up (it would otherwise put back the resolver file of a live session).
  auto host_lock = platform::LockHostState();
  if (!host_lock) {
    log->Error("Another instance manages this host's network", common::Field{"error", host_lock.GetError()});
    (void)log->Sync();
    return common::WrapError("failed to start", host_lock.GetError());
  }

  Components components;
  auto directory = initializeServerManager(*config, log);
  if (!directory) {
    (void)log->Sync();
    return common::WrapError("failed to initialize server manager", directory.GetError());
  }
  components.directory = std::move(*directory);
  const api::CallerAuthorizer authorizer = MakeCallerAuthorizer(platform::CallerPolicy::FromEnvironment());
  components.websocket = initializeWebSocketComponents(*config, components.directory.get(), authorizer, log);
  components.blocker = platform::NewTrafficBlocker(log);
  // A block a killed run left is lifted: the switch is off until the UI sets it.
  if (common::Error error = components.blocker->Unblock()) {
    log->Error("Failed to lift a traffic block left by an earlier run", common::Field{"error", error});
  }
  components.kill_switch = std::make_unique<engine::KillSwitch>(engine::KillSwitchDependencies{
      .log = log,
      .blocker = components.blocker.get(),
      .next = components.websocket.handler.get(),
      .gateways = [directory = components.directory.get()] { return KillSwitchGateways(*directory); },
      .tunnel_interface = "ZelvaneTun",
  });
  components.engine = initializeTUNSubsystem(log);
  ConnectionEngine& engine = *components.engine;
  initializeConnectionManager(engine, ServiceConnectionSettings(*config), log, components.directory.get());
  components.websocket.handler->SetConnectionManager(engine.manager.get());
  log->Info("Starting connection manager");
  if (common::Error error = engine.manager->Start()) {
    log->Error("Failed to start connection manager", common::Field{"error", error});
    (void)log->Sync();
    return common::WrapError("failed to start connection manager", error);
  }
  log->Info("Connection manager started successfully");

  components.http = initializeHTTPServer(*config, log, *components.websocket.handler, engine,
                                         components.directory.get(), authorizer);
  components.http.server->SetKillSwitch(components.kill_switch.get());
  components.websocket.handler->Start();
  // After the handler's Start, which makes itself the notifier: the kill switch goes in front.
  engine.manager->SetStatusNotifier(components.kill_switch.get());
  if (common::Error error = startServers(log, *components.http.server, components.websocket)) {
    // Another instance holds the ports, or the address is unusable: leave the host as found.
    stopComponents(components, log);
    (void)log->Sync();
    return error;
  }
  log->Info("All servers are running successfully", String("http_address", ApiAddress(*config, 0)),
            String("websocket_address", ApiAddress(*config, 1)));
  log->Info("HTTP API is available for UI requests");
  log->Info("WebSocket is available for real-time updates");

  performGracefulShutdown(shutdown_signal, std::move(stop), log, components);
  (void)log->Sync();
  return common::Error();
}

}  // namespace zelvane::app
