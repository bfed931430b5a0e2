/*
 * Creates the server directory and hands it out only once it is running: settings first, then the
 * manager, Initialize and Start. A failure in either of the last two is logged and returned, and
 * the unique_ptr destroys the manager on the way out. Host network access and list providers are
 * passed in as callables, which ties the directory to this platform and to HTTP here.
 */
#include "app/server_directory_setup.h"

#include "directory/http_provider.h"
#include "platform/network_interface.h"

namespace zelvane::app {

using common::Any;
using common::Field;
using namespace std::chrono_literals;

directory::HostNetwork PlatformHostNetwork(const common::LoggerPtr& log) {
  const common::LoggerPtr host_log = log->WithModule("network-interface");
  // The order follows the members of HostNetwork: the physical interface look-up, then the opening
  // of an interface by LUID and name. Each lambda keeps its own logger pointer and so works after
  // this function returns.
  return directory::HostNetwork{
      [host_log] { return platform::GetPhysicalInterfaceInfo(host_log); },
      [host_log](std::uint64_t luid, const std::string& name) { return platform::NewNetworkInterface(luid, name, host_log); }};
}

common::Result<std::unique_ptr<directory::Manager>> initializeServerManager(const config::AppConfig& config,
                                                                          const common::LoggerPtr& log) {
  directory::DirectoryConfig settings;
  settings.update_interval = 30min;
  settings.ping_interval = 15s;
  settings.ping_timeout = 2s;
  settings.network_monitor_interval = 20s;
  settings.tls_skip_verify = config.vpn.tls.skip_verify;
  log->Info("Creating server manager with configuration", Any("update_interval", settings.update_interval),
            Any("ping_interval", settings.ping_interval), Any("ping_timeout", settings.ping_timeout),
            Any("tls_skip_verify", settings.tls_skip_verify),
            common::String("note", "Server list will be set dynamically through UI"));
  // A factory, because no list URL is known at start-up. Each call makes a separate provider, with
  // the certificate choice taken from the argument and not from settings.
  auto providers = [log](const std::string& url, bool skip_verify) -> std::shared_ptr<directory::Provider> {
    return std::make_shared<directory::HTTPProvider>(url, 10s, skip_verify, log);
  };
  auto manager = std::make_unique<directory::Manager>(log, settings, PlatformHostNetwork(log), providers);
  log->Info("Initializing server manager");
  if (common::Error error = manager->Initialize()) {
    log->Error("Failed to initialize server manager", Field{"error", error});
    return error;
  }
  log->Info("Server manager initialized successfully");
  log->Info("Starting server manager");
  if (common::Error error = manager->Start()) {
    log->Error("Failed to start server manager", Field{"error", error});
    return error;
  }
  log->Info("Server manager started successfully");
  return manager;
}

void stopServerManager(directory::Manager& directory, const common::LoggerPtr& log) {
  log->Info("Stopping server manager");
  // A failure is only logged, so the shutdown goes on. The object itself stays alive, as the API
  // and the kill switch still hold pointers to it.
  if (common::Error error = directory.Stop()) {
    log->Error("Failed to stop server manager", Field{"error", error}, common::String("component", "server_manager"));
  } else {
    log->Info("Server manager stopped successfully");
  }
}

}  // namespace zelvane::app
