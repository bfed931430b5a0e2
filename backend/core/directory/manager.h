#pragma once

// The server directory: the organisation's list of gateways, kept up to date from a provider or
// the configuration file, probed for latency, with host routes to every gateway on the physical
// interface (so the tunnel's own datagrams never enter the tunnel), and a watch on that interface.
//
// Locks: `state_mutex_` guards the list, providers, default server, flags and the physical
// interface; `route_mutex_` serialises every installation and removal of host routes;
// `cache_mutex_` guards the address cache; `ping_mutex_` the round flag. Callbacks and slow work run
// as tasks of `tasks_`, each with its own copy of the data.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "common/logger.h"
#include "common/task_supervisor.h"
#include "directory/prober.h"
#include "directory/provider.h"
#include "directory/server.h"
#include "engine/server_directory.h"
#include "platform/network_interface.h"

namespace zelvane::directory {

struct DirectoryConfig {
  std::string server_list_url;
  std::chrono::milliseconds update_interval = std::chrono::minutes(30);
  std::chrono::milliseconds ping_interval = std::chrono::seconds(15);
  std::chrono::milliseconds ping_timeout = std::chrono::seconds(2);
  std::chrono::milliseconds network_monitor_interval = std::chrono::seconds(20);
  std::chrono::milliseconds retry_interval = std::chrono::seconds(30);
  bool tls_skip_verify = false;
};

// What the directory needs of the host: the physical interface, and interfaces to put routes on.
struct HostNetwork {
  std::function<common::Result<platform::PhysicalInterfaceInfo>()> physical_interface;
  std::function<std::shared_ptr<platform::NetworkInterface>(std::uint64_t luid, const std::string& name)> bind_interface;
  // Every address of a host name (never called with an IP literal); unset: the system resolver.
  // Called on probe threads and list changes at once, so it must be safe to call concurrently.
  std::function<common::Result<std::vector<common::IpAddress>>(const std::string& host)> resolve;
};

// Makes the provider for a server-list URL (the HTTP provider unless a test says otherwise).
using ProviderFactory = std::function<std::shared_ptr<Provider>(const std::string& url, bool skip_verify)>;

using ServerListCallback = std::function<void(const std::vector<Server>&)>;

// Process-wide: called with a copy of the sorted list after every probing round of any directory.
void RegisterPingResultsCallback(ServerListCallback callback);

class Manager final : public engine::ServerDirectory {
 public:
  Manager(common::LoggerPtr log, DirectoryConfig config, HostNetwork host, ProviderFactory providers = {});
  ~Manager() override;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  common::Error Initialize();
  common::Error Start();
  // Stops the timers and the background work and removes the host routes.
  common::Error Stop();

  void AddProvider(std::shared_ptr<Provider> provider);
  // Makes `url` the only source once its provider has given a list (waiting up to 30 s for the
  // probing round after it). Fails, changing nothing, on an empty URL or when no list comes.
  common::Error SetServerListURL(const std::string& url);
  common::Error UpdateServerList();
  common::Error UpdateServerListAndWaitPing(std::chrono::milliseconds timeout);
  void UpdateServersFromConfig(std::vector<Server> servers, const std::string& domain, const std::string& version);

  common::Result<Server> GetServer(const std::string& id) const;
  common::Result<Server> GetDefaultServer() const;
  std::vector<Server> GetServers() const;
  std::optional<Server> GetCurrentConnectionServer() const;
  std::optional<platform::PhysicalInterfaceInfo> GetPhysicalInterfaceInfo() const;

  void RegisterUpdateCallback(ServerListCallback callback);
  void RegisterStatusCallback(std::function<void(const std::string& id, const std::string& status)> callback);
  void RegisterNetworkChangeCallback(std::function<void()> callback);

  // Probing.
  common::Error PingServers();
  common::Error PingServersAndWait(std::chrono::milliseconds timeout);
  common::Error WaitForPingCompletion(std::chrono::milliseconds timeout);
  bool IsPingInProgress() const;
  common::Result<Server> SelectBestAutoServer();

  // Addresses and routes.
  std::string ResolveServerIP(const std::string& host) override;
  std::string GetCachedServerIP(const std::string& host) const;
  void ClearIPCache();
  common::Error AddExclusiveRoute(const common::IpNetwork& destination, const common::IpAddress& gateway) override;
  common::Error RemoveExclusiveRoute(const common::IpNetwork& destination, const common::IpAddress& gateway) override;
  // One check of the physical interface (the network timer runs it every 20 s).
  common::Error checkNetworkChanges();

  // What the connection engine uses.
  std::optional<platform::PhysicalInterfaceInfo> PhysicalInterface() override { return GetPhysicalInterfaceInfo(); }
  void AddNetworkChangeCallback(std::function<void()> callback) override {
    RegisterNetworkChangeCallback(std::move(callback));
  }

  // For tests: the host routes installed per server.
  std::map<std::string, std::vector<common::IpAddress>> ServerRoutes() const;

 private:
  // A server-list URL and its provider, installed together with the first list it gave.
  struct ListSource {
    std::string url;
    std::shared_ptr<Provider> provider;
  };
  // Takes a new list: keeps known servers' measurements (none when `new_source` replaces the
  // source in the same step), installs host routes, notifies, stops the retry timer, then resolves
  // and probes in the background. `from_config` names the origin in the log.
  void acceptList(std::vector<Server> servers, bool from_config, std::optional<ListSource> new_source = std::nullopt);
  // The first non-empty list of `providers`, in order; the failures are logged.
  std::optional<std::vector<Server>> firstList(const std::vector<std::shared_ptr<Provider>>& providers);
  void notifyUpdate();
  void runInTask(const std::string& name, std::function<void()> work);

  common::Error initializePhysicalInterface();
  // Resolves the servers' names, then makes the host routes those of this list.
  void addServerRoutes(const std::vector<Server>& servers);
  // With route_mutex_ held: the recorded routes become `wanted`, on the current physical interface.
  void installServerRoutesLocked(std::map<std::string, std::vector<common::IpAddress>> wanted);
  // The physical interface's description and bound interface, taken together.
  std::pair<std::optional<platform::PhysicalInterfaceInfo>, std::shared_ptr<platform::NetworkInterface>>
  physicalSnapshot() const;
  void removeServerRoutes();
  void removeRecordedRoutes(platform::NetworkInterface& on, const common::IpAddress& via, bool quiet);
  common::Error handlePhysicalInterfaceChange(const platform::PhysicalInterfaceInfo& old_info,
                                              const platform::PhysicalInterfaceInfo& new_info);
  common::Error changeExclusiveRoute(bool add, const common::IpNetwork& destination, const common::IpAddress& gateway);
  void resolveAll(const std::vector<Server>& servers, const char* done_message);
  // Every address of `host` (an IP literal is its own answer), through the host's resolver.
  common::Result<std::vector<common::IpAddress>> lookUp(const std::string& host) const;
  // One server's probe, on a thread of its own: resolves its name, then fixes its deadline.
  ProbeOutcome probeServer(const Server& server, std::span<const std::uint8_t> datagram);

  void backgroundLoop(std::stop_token stop);
  void setRetryTimer(bool running);

  common::LoggerPtr log_;
  DirectoryConfig config_;
  HostNetwork host_;
  ProviderFactory provider_factory_;

  mutable std::shared_mutex state_mutex_;
  std::vector<std::shared_ptr<Provider>> providers_;
  std::vector<Server> servers_;
  std::string default_server_id_;
  bool has_server_list_ = false;
  std::optional<platform::PhysicalInterfaceInfo> physical_;
  std::shared_ptr<platform::NetworkInterface> physical_interface_;

  mutable std::mutex callbacks_mutex_;
  std::vector<ServerListCallback> update_callbacks_;
  std::vector<std::function<void(const std::string&, const std::string&)>> status_callbacks_;
  std::vector<std::function<void()>> network_callbacks_;

  mutable std::mutex ping_mutex_;
  bool ping_in_progress_ = false;
  int pending_rounds_ = 0;  // rounds a list change has scheduled and that have not ended yet

  mutable std::mutex route_mutex_;
  std::map<std::string, std::vector<common::IpAddress>> server_routes_;
  std::atomic<bool> stopping_{false};  // set under route_mutex_ by Stop
  std::atomic<bool> network_check_running_{false};

  mutable std::shared_mutex cache_mutex_;
  std::map<std::string, std::string> ip_cache_;

  std::mutex timer_mutex_;
  std::condition_variable_any timer_changed_;
  bool retry_running_ = false;   // under timer_mutex_
  bool timers_changed_ = false;  // under timer_mutex_
  std::atomic<int> update_failures_{0}, ping_failures_{0};

  // Last: its destructor joins every task while the members they use still exist.
  common::TaskSupervisor tasks_;
};

}  // namespace zelvane::directory
