#pragma once

#include <memory>

#include "common/error.h"
#include "common/logger.h"
#include "config/config.h"
#include "engine/manager.h"
#include "engine/tun_subsystem.h"
#include "platform/datagram_socket.h"
#include "platform/resume_watcher.h"

namespace zelvane::app {

// The adapter subsystem and the connection manager of the process, made from this OS's platform.
// Members are destroyed in reverse order: the manager before what it uses.
struct ConnectionEngine {
  engine::TunSubsystem tun;
  std::unique_ptr<platform::DatagramDialer> dialer;
  std::unique_ptr<platform::ResumeWatcher> resume_watcher;  // the manager starts it
  std::unique_ptr<engine::Manager> manager;
};

// The adapter subsystem with this OS's device, initialized with the logger narrowed to "tun".
std::unique_ptr<ConnectionEngine> initializeTUNSubsystem(const common::LoggerPtr& log);

// The service's connection settings: MTU and payload method from the configuration, 30 s
// time-out, 3 retries 5 s apart, a heartbeat every 2 s; no server or account yet.
engine::ManagerConfig ServiceConnectionSettings(const config::AppConfig& config);

// The connection manager over the engine's adapter subsystem, with no adapter yet.
void initializeConnectionManager(ConnectionEngine& engine, const engine::ManagerConfig& settings,
                                 const common::LoggerPtr& log, engine::ServerDirectory* directory,
                                 const engine::EngineTimings& timings = {});

// The shutdown steps of the tunnel: resume notices stopped, then disconnect (routes and DNS restored
// while everything else still works), and, as the last step of all, the adapter.
void disconnectForShutdown(ConnectionEngine& engine, const common::LoggerPtr& log);
void shutdownTUNSubsystem(ConnectionEngine& engine, const common::LoggerPtr& log);

}  // namespace zelvane::app
