// zelvane-connect: the backend's connection engine on this host's real adapter, driven from the
// command line instead of the local API. For labs, end-to-end tests and benchmarks.
//
//   zelvane-connect --server HOST:PORT --user NAME --password-file FILE [--encryption xor|aes|none]
//                   [--mtu N] [--log FILE] [--routing-file FILE] [--ip-filter FILE] [--network-check-ms N]
//
// The server directory knows the one server, so it gets its host route on the physical interface.
// --routing-file holds {"mode": "all"|"ipfilter"|"custom", "custom_routes": "..."}, read at start
// and again on SIGHUP (applied live during a session); --ip-filter holds {"inclusive": [CIDR...],
// "exclusive": [CIDR...], "version": "..."}.
//
// Connects at once. SIGUSR1 disconnects (the process stays), SIGUSR2 connects again, SIGINT and
// SIGTERM disconnect and end the process. Each event is one JSON line on standard output.

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/connection_engine.h"
#include "app/server_directory_setup.h"
#include "platform/process.h"

namespace {

using namespace zelvane;

std::mutex output_mutex;
void Emit(nlohmann::json event) {
  std::lock_guard lock(output_mutex);
  std::cout << event.dump() << std::endl;
}

class EventPrinter final : public engine::StatusNotifier {
 public:
  void NotifyStatusChange(const engine::Status& status) override {
    Emit({{"event", "status"}, {"status", status.status}, {"state", status.state_string}, {"message", status.message}});
  }
  void NotifyReconnectRequired(const std::string& reason, const std::string& message) override {
    Emit({{"event", "reconnect_required"}, {"reason", reason}, {"message", message}});
  }
};

struct Options {
  std::string host, user, password, log_file, routing_file, ip_filter_file;
  int port = 0;
  int mtu = 1400;
  int network_check_ms = 20000;
  protocol::EncryptionMethod encryption = protocol::EncryptionMethod::Xor;
};

int Usage(const std::string& problem) {
  std::cerr << "zelvane-connect: " << problem << "\n"
            << "usage: zelvane-connect --server HOST:PORT --user NAME --password-file FILE "
               "[--encryption xor|aes|none] [--mtu N] [--log FILE] [--routing-file FILE] [--ip-filter FILE] [--network-check-ms N]\n";
  return 2;
}

bool Parse(int argc, char** argv, Options& options, std::string& problem) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) {
      problem = "missing value for " + name;
      return false;
    }
    const std::string value = argv[++i];
    if (name == "--server") {
      const auto colon = value.rfind(':');
      if (colon == std::string::npos) {
        problem = "--server needs HOST:PORT";
        return false;
      }
      options.host = value.substr(0, colon);
      options.port = std::atoi(value.c_str() + colon + 1);
    } else if (name == "--user") {
      options.user = value;
    } else if (name == "--password-file") {
      // A file, not an argument: arguments are visible to every user of the host.
      std::ifstream file(value);
      if (!std::getline(file, options.password)) {
        problem = "cannot read the password from " + value;
        return false;
      }
    } else if (name == "--encryption") {
      if (value == "xor") options.encryption = protocol::EncryptionMethod::Xor;
      else if (value == "aes") options.encryption = protocol::EncryptionMethod::Aes;
      else if (value == "none") options.encryption = protocol::EncryptionMethod::None;
      else {
        problem = "unknown encryption " + value;
        return false;
      }
    } else if (name == "--mtu") {
      options.mtu = std::atoi(value.c_str());
    } else if (name == "--log") {
      options.log_file = value;
    } else if (name == "--network-check-ms") {
      options.network_check_ms = std::atoi(value.c_str());
    } else if (name == "--routing-file") {
      options.routing_file = value;
    } else if (name == "--ip-filter") {
      options.ip_filter_file = value;
    } else {
      problem = "unknown option " + name;
      return false;
    }
  }
  if (options.host.empty() || options.port <= 0 || options.user.empty()) {
    problem = "--server and --user are required";
    return false;
  }
  return true;
}

nlohmann::json ReadJson(const std::string& path) {
  std::ifstream file(path);
  return nlohmann::json::parse(file, nullptr, false);
}

// The IP filter from a file, read once.
class FileIpFilter final : public engine::IpFilterProvider {
 public:
  explicit FileIpFilter(const std::string& path) {
    const nlohmann::json document = ReadJson(path);
    if (!document.is_object()) return;
    rules_.inclusive = document.value("inclusive", std::vector<std::string>{});
    rules_.exclusive = document.value("exclusive", std::vector<std::string>{});
    rules_.version = document.value("version", std::string());
  }
  engine::IpFilterRules GetCurrentRules() const override { return rules_; }
  bool HasRules() const override { return !rules_.inclusive.empty() || !rules_.exclusive.empty(); }

 private:
  engine::IpFilterRules rules_;
};

void ApplyRoutingFile(engine::Manager& manager, const std::string& path) {
  if (path.empty()) return;
  const nlohmann::json document = ReadJson(path);
  if (!document.is_object()) {
    Emit({{"event", "routing_failed"}, {"error", "cannot read " + path}});
    return;
  }
  const std::string mode = document.value("mode", std::string("all"));
  if (common::Error error = manager.SetRoutingSettings(mode, document.value("custom_routes", std::string()))) {
    Emit({{"event", "routing_failed"}, {"error", error.Text()}});
  } else {
    Emit({{"event", "routing"}, {"mode", mode}});
  }
}

void Connect(engine::Manager& manager, const Options& options) {
  if (common::Error error = manager.AuthAndConnect(options.host, options.port)) {
    Emit({{"event", "connect_failed"}, {"error", error.Text()}});
  } else {
    Emit({{"event", "connected"}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string problem;
  if (!Parse(argc, argv, options, problem)) return Usage(problem);

  // Signals are taken one at a time by this thread; every thread started later inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  for (int number : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&signals, number);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  common::LoggerConfig log_config;
  log_config.level = "debug";
  log_config.outputs = {options.log_file.empty() ? common::LogOutput{.type = "console", .use_stderr = true}
                                                 : common::LogOutput{.type = "file", .path = options.log_file}};
  auto logger = common::Logger::New(log_config);
  if (!logger) return Usage(logger.GetError().Text());
  const common::LoggerPtr log = *logger;
  auto host_lock = platform::LockHostState();
  if (!host_lock) {
    std::fprintf(stderr, "zelvane-connect: %s\n", host_lock.GetError().Text().c_str());
    return 1;
  }

  // The directory knows the one server, so the tunnel's own datagrams keep to the physical path.
  directory::DirectoryConfig directory_config;
  directory_config.network_monitor_interval = std::chrono::milliseconds(std::max(100, options.network_check_ms));
  directory::Manager directory(log, directory_config, app::PlatformHostNetwork(log));
  (void)directory.Initialize();
  (void)directory.Start();
  directory::Server server;
  server.id = "1";
  server.name = server.server_name = options.host;
  server.server_port = options.port;
  server.is_auto = true;
  directory.UpdateServersFromConfig({server}, "command line", "1");

  std::unique_ptr<FileIpFilter> ip_filter;
  if (!options.ip_filter_file.empty()) ip_filter = std::make_unique<FileIpFilter>(options.ip_filter_file);
  auto engine = app::initializeTUNSubsystem(log);
  engine::ManagerConfig settings;
  settings.mtu = options.mtu;
  settings.encryption = options.encryption;
  engine::EngineTimings timings;
  timings.tun_start_initial_delay = std::chrono::milliseconds(0);
  app::initializeConnectionManager(*engine, settings, log, &directory, timings);
  if (ip_filter) engine->manager->SetIpFilterProvider(ip_filter.get());
  ApplyRoutingFile(*engine->manager, options.routing_file);
  EventPrinter printer;
  engine->manager->SetCredentials(options.user, options.password);
  engine->manager->SetStatusNotifier(&printer);
  if (common::Error error = engine->manager->Start()) {
    Emit({{"event", "start_failed"}, {"error", error.Text()}});
    return 1;
  }
  Connect(*engine->manager, options);

  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    if (received == SIGUSR1) {
      (void)engine->manager->Disconnect();
      Emit({{"event", "disconnected"}});
    } else if (received == SIGUSR2) {
      Connect(*engine->manager, options);
    } else if (received == SIGHUP) {
      ApplyRoutingFile(*engine->manager, options.routing_file);
    } else {
      break;
    }
  }
  app::disconnectForShutdown(*engine, log);
  app::stopServerManager(directory, log);
  app::shutdownTUNSubsystem(*engine, log);
  engine->manager.reset();
  Emit({{"event", "stopped"}});
  (void)log->Sync();
  return 0;
}
