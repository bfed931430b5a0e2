/*
 * Builds the tunnel side of the process in two steps and takes it down in two.
 * initializeTUNSubsystem creates the engine with an empty manager slot, and
 * initializeConnectionManager fills it with a manager that gets raw pointers into that same
 * engine, which therefore has to stay at one address. Both must have run before
 * disconnectForShutdown, which dereferences the manager. shutdownTUNSubsystem closes the adapter
 * after that.
 */
#include "app/connection_engine.h"

#include "platform/device.h"
#include "platform/process_stats.h"

namespace zelvane::app {

using common::Field;
using common::String;
using namespace std::chrono_literals;

std::unique_ptr<ConnectionEngine> initializeTUNSubsystem(const common::LoggerPtr& log) {
  const common::LoggerPtr tun_log = log->WithModule("tun");
  // The lambda owns a copy of the logger pointer, so it stays valid after this function returns.
  auto engine = std::unique_ptr<ConnectionEngine>(new ConnectionEngine{
      engine::TunSubsystem([tun_log] { return platform::CreatePlatformDevice(tun_log); }),
      platform::NewDatagramDialer(), platform::NewResumeWatcher(log->WithModule("resume")), nullptr});
  engine->tun.Initialize(tun_log);
  return engine;
}

engine::ManagerConfig ServiceConnectionSettings(const config::AppConfig& config) {
  engine::ManagerConfig settings;
  settings.mtu = config.vpn.tunnel.mtu;
  settings.encryption = config.vpn.tunnel.encrypt ? protocol::EncryptionMethod::Xor : protocol::EncryptionMethod::None;
  settings.timeout = 30s;
  settings.retry_count = 3;
  settings.retry_interval = 5s;
  settings.heartbeat_interval = 2s;
  return settings;
}

void initializeConnectionManager(ConnectionEngine& engine, const engine::ManagerConfig& settings,
                                 const common::LoggerPtr& log, engine::ServerDirectory* directory,
                                 const engine::EngineTimings& timings) {
  // The engine keeps ownership of tun, dialer and resume_watcher. The directory belongs to the
  // caller and has to outlive the manager.
  engine.manager = std::make_unique<engine::Manager>(
      engine::ManagerDependencies{.log = log->WithModule("connection"),
                                  .tun = &engine.tun,
                                  .directory = directory,
                                  .dialer = engine.dialer.get(),
                                  .resume_watcher = engine.resume_watcher.get(),
                                  .process_sampler = platform::SampleProcess,
                                  .timings = timings},
      settings);
}

void disconnectForShutdown(ConnectionEngine& engine, const common::LoggerPtr& log) {
  // Stopped first, so a resume notice does not arrive while the tunnel is being taken down.
  if (engine.resume_watcher) engine.resume_watcher->Stop();
  log->Info("Disconnecting VPN connection");
  // An Error tests true when it holds a failure. It is logged and not returned, so the caller's
  // later stop steps still run.
  if (common::Error error = engine.manager->Disconnect()) {
    log->Error("Failed to disconnect VPN connection", Field{"error", error}, String("component", "connection_manager"));
  } else {
    log->Info("VPN connection disconnected successfully");
  }
}

void shutdownTUNSubsystem(ConnectionEngine& engine, const common::LoggerPtr& log) {
  log->Info("Shutting down TUN subsystem");
  if (common::Error error = engine.tun.Shutdown()) {
    log->Error("Failed to shutdown TUN subsystem", Field{"error", error}, String("component", "tun_subsystem"));
  } else {
    log->Info("TUN subsystem shutdown successfully");
  }
}

}  // namespace zelvane::app
