#include "directory/manager.h"

#include <algorithm>
#include <set>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <thread>

#include "build_settings.h"
#include "common/duration_format.h"
#include "protocol/handshake.h"

namespace zelvane::directory {

using common::Any;
using common::Error;
using common::Field;
using common::Int;
using common::IpAddress;
using common::IpNetwork;
using common::String;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kBypassRouteMetric = 5;
constexpr int kProbeMtu = 1420;

std::mutex ping_results_mutex;
std::vector<ServerListCallback>& PingResultsCallbacks() {
  static std::vector<ServerListCallback> callbacks;
  return callbacks;
}

// Every address of the host name `host` from the system resolver, in its order.
common::Result<std::vector<IpAddress>> SystemLookUp(const std::string& host) {
  boost::system::error_code failed;
  boost::asio::io_context io;
  boost::asio::ip::udp::resolver resolver(io);
  const auto found = resolver.resolve(host, "", failed);
  if (failed) return common::MakeError("DNS resolution failed: " + failed.message());
  std::vector<IpAddress> addresses;
  for (const auto& entry : found) {
    IpAddress address = entry.endpoint().address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    }
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  return addresses;
}

bool Online(const Server& server) { return server.status == "online"; }

// After a round: online servers first, by rising ping (an unmeasured 0 last among them).
void SortAfterRound(std::vector<Server>& servers) {
  std::stable_sort(servers.begin(), servers.end(), [](const Server& a, const Server& b) {
    if (Online(a) != Online(b)) return Online(a);
    if (!Online(a)) return false;
    return a.ping != 0 && (b.ping == 0 || a.ping < b.ping);
  });
}

}  // namespace

void RegisterPingResultsCallback(ServerListCallback callback) {
  std::lock_guard lock(ping_results_mutex);
  PingResultsCallbacks().push_back(std::move(callback));
}

Manager::Manager(common::LoggerPtr log, DirectoryConfig config, HostNetwork host, ProviderFactory providers)
    : log_(log->WithModule("server-manager")),
      config_(std::move(config)),
      host_(std::move(host)),
      provider_factory_(std::move(providers)),
      tasks_(log_) {}

Manager::~Manager() {
  tasks_.StopAll();
  timer_changed_.notify_all();
}

common::Error Manager::Initialize() {
  log_->Info("Initializing server manager", Any("update_interval", config_.update_interval),
             Any("ping_interval", config_.ping_interval));
  return Error();
}

common::Error Manager::Start() {
  if (Error error = initializePhysicalInterface()) log_->Warn("Failed to initialize physical interface info", Field{"error", error});
  tasks_.Start("server-manager-background", [this](std::stop_token stop) {
    // A crash of one pass is logged and the loop starts again.
    while (!stop.stop_requested()) {
      try {
        backgroundLoop(stop);
      } catch (const std::exception& crash) {
        log_->Error("Server manager background task crashed, restarting", String("panic", crash.what()));
      }
    }
    return Error();
  });
  bool has_providers = false;
  std::size_t count = 0;
  {
    std::shared_lock lock(state_mutex_);
    has_providers = !providers_.empty();
    count = servers_.size();
  }
  if (has_providers) {
    const auto timeout = std::max<std::chrono::milliseconds>(3s, static_cast<int>(count + 5) * config_.ping_timeout);
    if (Error error = UpdateServerListAndWaitPing(timeout)) {
      log_->Warn("Failed to update server list during startup, will start retry mechanism", Field{"error", error});
      setRetryTimer(true);
    } else {
      std::unique_lock lock(state_mutex_);
      has_server_list_ = true;
    }
  } else {
    log_->Info("No providers configured yet, waiting for frontend to set server list URL");
  }
  return Error();
}

common::Error Manager::Stop() {
  log_->Info("Stopping server manager");
  {
    std::lock_guard routes(route_mutex_);
    stopping_ = true;
  }
  tasks_.StopAll();
  timer_changed_.notify_all();
  // Work in flight (a probe round, a network check) ends before the routes go, so none is added back.
  if (!tasks_.WaitAll(std::chrono::seconds(10))) log_->Warn("Server manager tasks still running after stop");
  removeServerRoutes();
  return Error();
}

void Manager::AddProvider(std::shared_ptr<Provider> provider) {
  log_->Info("Added server list provider", String("name", provider->GetName()), String("description", provider->GetDescription()));
  std::unique_lock lock(state_mutex_);
  providers_.push_back(std::move(provider));
}

common::Error Manager::SetServerListURL(const std::string& url) {
  log_->Info("Setting server list URL from frontend", String("url", url));
  {
    std::shared_lock lock(state_mutex_);
    if (url == config_.server_list_url && !providers_.empty() && has_server_list_) {
      log_->Info("Server list URL is the same as current URL, skipping update");
      return Error();
    }
  }
  // The new source replaces the old one only once it has given a list: a failed change leaves
  // the URL, the providers and the list as they were.
  if (url.empty()) {
    log_->Warn("Frontend provided empty URL, no providers will be added");
    return common::MakeError("empty server list URL provided from frontend");
  }
  if (config_.tls_skip_verify) log_->Warn("TLS certificate verification disabled for HTTP provider");
  std::shared_ptr<Provider> provider = provider_factory_ ? provider_factory_(url, config_.tls_skip_verify) : nullptr;
  std::optional<std::vector<Server>> list;
  if (provider) list = firstList({provider});
  if (!list) {
    const Error error = common::WrapError(
        "failed to update server list",
        common::MakeError(provider ? "failed to update server list from any provider" : "no server list providers available"));
    log_->Error("Failed to update server list after setting URL", Field{"error", error});
    return error;
  }
  log_->Info("Clearing existing server list for new URL");
  log_->Info("Added server list provider", String("name", provider->GetName()), String("description", provider->GetDescription()));
  acceptList(std::move(*list), false, ListSource{url, std::move(provider)});
  if (Error error = WaitForPingCompletion(30s)) log_->Warn("Ping completion timeout, but continuing", Field{"error", error});
  return Error();
}

std::optional<std::vector<Server>> Manager::firstList(const std::vector<std::shared_ptr<Provider>>& providers) {
  for (const auto& provider : providers) {
    auto list = provider->GetServerList();
    if (!list) {
      log_->Warn("Failed to get server list from provider", String("provider", provider->GetName()), Field{"error", list.GetError()});
      continue;
    }
    if (!list->empty()) return std::move(*list);
  }
  return std::nullopt;
}

common::Error Manager::UpdateServerList() {
  std::vector<std::shared_ptr<Provider>> providers;
  {
    std::shared_lock lock(state_mutex_);
    providers = providers_;
  }
  if (providers.empty()) return common::MakeError("no server list providers available");
  if (auto list = firstList(providers)) {
    acceptList(std::move(*list), false);
    return Error();
  }
  std::shared_lock lock(state_mutex_);
  if (servers_.empty()) return common::MakeError("failed to update server list from any provider");
  log_->Warn("Failed to update server list from any provider, keeping existing list");
  return Error();
}

common::Error Manager::UpdateServerListAndWaitPing(std::chrono::milliseconds timeout) {
  log_->Info("Updating server list and waiting for ping completion", Any("timeout", timeout));
  if (Error error = UpdateServerList()) return common::WrapError("failed to update server list", error);
  if (Error error = WaitForPingCompletion(timeout)) log_->Warn("Ping completion timeout, but continuing", Field{"error", error});
  return Error();
}

void Manager::UpdateServersFromConfig(std::vector<Server> servers, const std::string& domain, const std::string& version) {
  log_->Info("Updating server list from configuration file", String("domain", domain), String("version", version),
             Int("count", static_cast<int>(servers.size())));
  if (servers.empty()) {
    log_->Info("Clearing server list due to empty configuration or failure cleanup");
    bool had_list = false;
    {
      std::unique_lock lock(state_mutex_);
      servers_.clear();
      had_list = has_server_list_;
      has_server_list_ = false;
    }
    notifyUpdate();
    if (had_list) log_->Info("Server list cleared, marking as not obtained");
    return;
  }
  const int count = static_cast<int>(servers.size());
  acceptList(std::move(servers), true);
  log_->Info("Server list updated successfully from configuration file", String("domain", domain), String("version", version),
             Int("count", count));
}

void Manager::acceptList(std::vector<Server> servers, bool from_config, std::optional<ListSource> new_source) {
  bool first = false;
  {
    std::unique_lock lock(state_mutex_);
    if (new_source) {
      // Another source's servers are new ones, whatever their identifiers.
      config_.server_list_url = std::move(new_source->url);
      providers_ = {std::move(new_source->provider)};
      servers_.clear();
      has_server_list_ = false;
    }
    for (Server& server : servers) {
      const auto known = std::find_if(servers_.begin(), servers_.end(), [&](const Server& old) { return old.id == server.id; });
      if (known == servers_.end()) continue;
      server.ping = known->ping;
      server.status = known->status;
      server.last_check = known->last_check;
    }
    servers_ = servers;
    first = !has_server_list_;
    has_server_list_ = true;
  }
  addServerRoutes(servers);
  notifyUpdate();
  if (first) {
    setRetryTimer(false);
    log_->Info(from_config ? "Server list obtained from config file, stopping retry mechanism"
                           : "Server list obtained successfully, stopping retry mechanism");
  }
  runInTask("resolve-server-ips", [this, servers, from_config] {
    resolveAll(servers, from_config ? "Config batch IP resolution completed" : "Batch IP resolution completed");
  });
  // Counted as a round in progress from now on, so that a caller waiting for "the round after the
  // update" cannot return before it has started.
  {
    std::lock_guard lock(ping_mutex_);
    ++pending_rounds_;
  }
  runInTask("ping-after-update", [this] {
    std::this_thread::sleep_for(100ms);
    (void)PingServers();
    std::lock_guard lock(ping_mutex_);
    --pending_rounds_;
  });
}

void Manager::notifyUpdate() {
  const std::vector<Server> copy = GetServers();
  std::lock_guard lock(callbacks_mutex_);
  for (const auto& callback : update_callbacks_) runInTask("update-callback", [callback, copy] { callback(copy); });
}

void Manager::runInTask(const std::string& name, std::function<void()> work) {
  // After Stop nothing new runs: no route is added back, no callback reaches a component that is
  // being torn down.
  if (stopping_.load()) return;
  tasks_.Start(name, [work = std::move(work)](std::stop_token) {
    work();
    return Error();
  });
}

common::Result<Server> Manager::GetServer(const std::string& id) const {
  std::shared_lock lock(state_mutex_);
  for (const Server& server : servers_) {
    if (server.id == id) return server;
  }
  return common::MakeError("server not found: " + id);
}

common::Result<Server> Manager::GetDefaultServer() const {
  std::shared_lock lock(state_mutex_);
  if (default_server_id_.empty()) return common::MakeError("no default server set");
  for (const Server& server : servers_) {
    if (server.id == default_server_id_) return server;
  }
  return common::MakeError("default server not found: " + default_server_id_);
}

std::vector<Server> Manager::GetServers() const {
  std::shared_lock lock(state_mutex_);
  return servers_;
}

std::optional<Server> Manager::GetCurrentConnectionServer() const {
  auto found = GetDefaultServer();
  return found ? std::optional<Server>(*found) : std::nullopt;
}

std::optional<platform::PhysicalInterfaceInfo> Manager::GetPhysicalInterfaceInfo() const {
  std::shared_lock lock(state_mutex_);
  return physical_;
}

void Manager::RegisterUpdateCallback(ServerListCallback callback) {
  std::lock_guard lock(callbacks_mutex_);
  update_callbacks_.push_back(std::move(callback));
}

void Manager::RegisterStatusCallback(std::function<void(const std::string&, const std::string&)> callback) {
  std::lock_guard lock(callbacks_mutex_);
  status_callbacks_.push_back(std::move(callback));
}

void Manager::RegisterNetworkChangeCallback(std::function<void()> callback) {
  std::lock_guard lock(callbacks_mutex_);
  network_callbacks_.push_back(std::move(callback));
}

// --- probing ---

common::Error Manager::PingServers() {
  {
    std::lock_guard lock(ping_mutex_);
    if (ping_in_progress_) return Error();
    ping_in_progress_ = true;
  }
  struct RoundEnd {
    Manager* self;
    ~RoundEnd() {
      std::lock_guard lock(self->ping_mutex_);
      self->ping_in_progress_ = false;
    }
  } round_end{this};

  const std::vector<Server> copy = GetServers();
  if (copy.empty()) {
    log_->Warn("No servers to ping");
    return Error();
  }
  const auto started = std::chrono::steady_clock::now();
  const auto round_deadline = started + config_.ping_timeout + 5s;

  std::vector<ProbeOutcome> outcomes(copy.size());
  auto open = protocol::CreateOpenPacket(build::kProbeUsername, build::kProbePassword, kProbeMtu,
                                         protocol::EncryptionMethod::None);
  if (!open) {
    for (auto& outcome : outcomes) outcome.error = common::WrapError("failed to create ping packet", open.GetError());
  } else {
    // One thread per server, so that a slow name or a silent gateway holds up only its own probe.
    const protocol::ByteBuffer datagram = open->Bytes();
    std::vector<std::jthread> probes;
    probes.reserve(copy.size());
    for (std::size_t i = 0; i < copy.size(); ++i) {
      probes.emplace_back([this, &server = copy[i], &outcome = outcomes[i], &datagram, round_deadline] {
        if (std::chrono::steady_clock::now() > round_deadline) {
          log_->Warn("Ping operation timed out", String("server_id", server.id));
          outcome.error = common::MakeError("context timeout");
          return;
        }
        try {
          outcome = probeServer(server, datagram);
        } catch (const std::exception& crash) {
          log_->Error("Ping task crashed", String("server_id", server.id), String("panic", crash.what()));
          outcome.error = common::MakeError("panic occurred");
        }
      });
    }
  }  // every probe thread has ended here

  // Status changes against the copy, then the results into the live list (it may have changed).
  std::vector<std::pair<std::string, std::string>> changes;
  std::map<std::string, int> latency;
  for (std::size_t i = 0; i < copy.size(); ++i) {
    const bool answered = !outcomes[i].error && outcomes[i].latency_ms >= 1;
    latency[copy[i].id] = answered ? outcomes[i].latency_ms : 0;
    if (!answered && copy[i].status != "offline") changes.emplace_back(copy[i].id, "offline");
    if (answered && copy[i].status != "online") changes.emplace_back(copy[i].id, "online");
  }
  std::vector<Server> sorted;
  {
    std::unique_lock lock(state_mutex_);
    const auto now = std::chrono::system_clock::now();
    for (Server& server : servers_) {
      const auto result = latency.find(server.id);
      if (result == latency.end()) continue;
      server.ping = result->second;
      server.last_check = now;
      server.status = server.ping >= 1 ? "online" : "offline";
    }
    SortAfterRound(servers_);
    sorted = servers_;
  }
  log_->Info("Ping round completed", Int("servers", static_cast<int>(copy.size())),
             Int("status_changes", static_cast<int>(changes.size())),
             Any("duration", std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)));
  {
    std::lock_guard lock(callbacks_mutex_);
    for (const auto& change : changes) {
      for (const auto& callback : status_callbacks_) {
        runInTask("status-callback", [callback, change] { callback(change.first, change.second); });
      }
    }
  }
  std::lock_guard lock(ping_results_mutex);
  for (const auto& callback : PingResultsCallbacks()) runInTask("ping-results-callback", [callback, sorted] { callback(sorted); });
  return Error();
}

ProbeOutcome Manager::probeServer(const Server& server, std::span<const std::uint8_t> datagram) {
  const std::string address = ResolveServerIP(server.server_name);
  const std::string& target = address.empty() ? server.server_name : address;
  // The deadline starts once the name is known, so a slow lookup does not eat the probe's time.
  const auto deadline = std::chrono::steady_clock::now() + config_.ping_timeout + 2s;
  // Unresolved: the host name itself, looked up once more as the attempts' address.
  auto endpoints = lookUp(target);
  if (!endpoints) return {0, common::MakeError("no response from server after 3 attempts")};
  const auto v4 = std::find_if(endpoints->begin(), endpoints->end(), [](const IpAddress& a) { return a.is_v4(); });
  return Probe(v4 != endpoints->end() ? *v4 : endpoints->front(), server.server_port, datagram, deadline);
}

common::Error Manager::PingServersAndWait(std::chrono::milliseconds timeout) {
  if (Error error = PingServers()) return common::WrapError("failed to start ping operation", error);
  return WaitForPingCompletion(timeout);
}

common::Error Manager::WaitForPingCompletion(std::chrono::milliseconds timeout) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(100ms);
    if (!IsPingInProgress()) return Error();
    if (std::chrono::steady_clock::now() - started > timeout) {
      log_->Warn("Timeout waiting for ping completion", Any("timeout", timeout));
      return common::MakeError("timeout waiting for ping completion after " + common::FormatDuration(timeout));
    }
  }
}

bool Manager::IsPingInProgress() const {
  std::lock_guard lock(ping_mutex_);
  return ping_in_progress_ || pending_rounds_ > 0;
}

common::Result<Server> Manager::SelectBestAutoServer() {
  std::vector<Server> candidates;
  for (const Server& server : GetServers()) {
    if (server.is_auto) candidates.push_back(server);
  }
  if (candidates.empty()) {
    log_->Warn("No auto servers found");
    return common::MakeError("no auto servers found");
  }
  const auto effective = [](const Server& server) { return server.ping == 0 ? 9999 : server.ping; };
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Server& a, const Server& b) {
    if (Online(a) != Online(b)) return Online(a);
    return effective(a) < effective(b);
  });
  const Server& best = candidates.front();
  {
    std::unique_lock lock(state_mutex_);
    default_server_id_ = best.id;
  }
  log_->Info("Selected best auto server", String("id", best.id), String("name", best.name), String("status", best.status),
             Int("ping", best.ping));
  return best;
}

// --- addresses ---

common::Result<std::vector<IpAddress>> Manager::lookUp(const std::string& host) const {
  boost::system::error_code failed;
  const IpAddress literal = boost::asio::ip::make_address(host, failed);
  if (!failed) return std::vector<IpAddress>{literal};
  auto addresses = host_.resolve ? host_.resolve(host) : SystemLookUp(host);
  if (addresses && addresses->empty()) return common::MakeError("no IP addresses found for hostname: " + host);
  return addresses;
}

std::string Manager::ResolveServerIP(const std::string& host) {
  if (std::string cached = GetCachedServerIP(host); !cached.empty()) return cached;
  auto addresses = lookUp(host);
  if (!addresses) {
    log_->Warn("Failed to resolve server IP, caller should fallback to hostname", String("hostname", host),
               Field{"error", addresses.GetError()});
    return "";
  }
  const auto v4 = std::find_if(addresses->begin(), addresses->end(), [](const IpAddress& a) { return a.is_v4(); });
  const std::string chosen = (v4 != addresses->end() ? *v4 : addresses->front()).to_string();
  {
    std::unique_lock lock(cache_mutex_);
    ip_cache_[host] = chosen;
  }
  log_->Debug("Cached server IP", String("hostname", host), String("ip", chosen));
  return chosen;
}

std::string Manager::GetCachedServerIP(const std::string& host) const {
  std::shared_lock lock(cache_mutex_);
  const auto found = ip_cache_.find(host);
  return found == ip_cache_.end() ? "" : found->second;
}

void Manager::ClearIPCache() {
  std::unique_lock lock(cache_mutex_);
  ip_cache_.clear();
}

void Manager::resolveAll(const std::vector<Server>& servers, const char* done_message) {
  int resolved = 0;
  for (const Server& server : servers) {
    if (!ResolveServerIP(server.server_name).empty()) ++resolved;
  }
  log_->Info(done_message, Int("resolved", resolved), Int("total", static_cast<int>(servers.size())));
}

// --- routes ---

common::Error Manager::initializePhysicalInterface() {
  auto info = host_.physical_interface ? host_.physical_interface() : common::MakeError("no host network access");
  if (!info) return common::WrapError("failed to get physical interface info", info.GetError());
  auto bound = host_.bind_interface ? host_.bind_interface(info->luid, info->name) : nullptr;
  if (!bound) return common::MakeError("failed to create network interface: " + info->name);
  {
    std::unique_lock lock(state_mutex_);
    physical_ = *info;
    physical_interface_ = bound;
  }
  log_->Info("Physical interface initialized successfully", String("name", info->name), Int("index", info->index),
             Any("luid", info->luid), String("gateway", info->gateway.to_string()), String("local_ip", info->local_ip.to_string()));
  return Error();
}

void Manager::removeRecordedRoutes(platform::NetworkInterface& on, const IpAddress& via, bool quiet) {
  for (const auto& [id, addresses] : server_routes_) {
    for (const IpAddress& address : addresses) {
      const Error error = on.DeleteRoute(IpNetwork{address, 32}, via);
      if (!error) continue;
      if (quiet) {
        log_->Debug("Failed to remove existing server route (may not exist)", String("address", address.to_string()));
      } else if (platform::IsNotFound(error)) {
        log_->Info("Server route not found, already removed", String("address", address.to_string()));
      } else {
        log_->Warn("Failed to remove server route", String("address", address.to_string()), Field{"error", error});
      }
    }
  }
}

void Manager::addServerRoutes(const std::vector<Server>& servers) {
  // Names are resolved before anything changes, so the gateways keep their routes meanwhile.
  std::map<std::string, std::vector<IpAddress>> wanted;
  for (const Server& server : servers) {
    auto addresses = lookUp(server.server_name);
    if (!addresses) {
      log_->Warn("Failed to resolve server address", String("server", server.server_name), Field{"error", addresses.GetError()});
      continue;
    }
    std::vector<IpAddress> ipv4;
    for (const IpAddress& address : *addresses) {
      if (address.is_v4()) ipv4.push_back(address);
    }
    if (ipv4.empty()) {
      log_->Warn("No IPv4 addresses found for server", String("server", server.server_name));
      continue;
    }
    wanted[server.id] = std::move(ipv4);
  }
  std::lock_guard routes(route_mutex_);
  installServerRoutesLocked(std::move(wanted));
}

std::pair<std::optional<platform::PhysicalInterfaceInfo>, std::shared_ptr<platform::NetworkInterface>>
Manager::physicalSnapshot() const {
  std::shared_lock lock(state_mutex_);
  return {physical_, physical_interface_};
}

void Manager::installServerRoutesLocked(std::map<std::string, std::vector<IpAddress>> wanted) {
  if (stopping_) return;
  const auto [info, physical] = physicalSnapshot();
  if (!info) {
    log_->Warn("Physical interface not initialized, cannot add server routes");
    return;
  }
  if (!physical) {
    log_->Warn("Physical network interface not available, cannot add server routes");
    return;
  }
  // Only the addresses that are no longer wanted go; the others are added again (which the
  // interface takes as already done), so a gateway is never without its route.
  std::set<IpAddress> keep;
  for (const auto& [id, addresses] : wanted) keep.insert(addresses.begin(), addresses.end());
  for (const auto& [id, addresses] : server_routes_) {
    for (const IpAddress& address : addresses) {
      if (keep.count(address) != 0) continue;
      if (physical->DeleteRoute(IpNetwork{address, 32}, info->gateway)) {
        log_->Debug("Failed to remove existing server route (may not exist)", String("address", address.to_string()));
      }
    }
  }
  // Recorded before they are added, so a failed addition is still removed (harmlessly) later.
  server_routes_ = std::move(wanted);
  int added = 0;
  for (const auto& [id, addresses] : server_routes_) {
    for (const IpAddress& address : addresses) {
      const Error error = physical->AddRoute(IpNetwork{address, 32}, info->gateway, kBypassRouteMetric);
      if (!error) {
        ++added;
      } else if (platform::IsAlreadyExists(error)) {
        log_->Info("Server route already exists, continuing", String("address", address.to_string()));
        ++added;
      } else {
        log_->Warn("Failed to add server route", String("address", address.to_string()), Field{"error", error});
      }
    }
  }
  log_->Info("Server routes added successfully", Int("count", added), String("gateway", info->gateway.to_string()),
             Any("luid", info->luid));
}

void Manager::removeServerRoutes() {
  std::lock_guard routes(route_mutex_);
  bool known = false;
  {
    std::shared_lock lock(state_mutex_);
    known = physical_.has_value();
  }
  if (!known) {
    log_->Error("Physical interface not initialized, cannot remove server routes");
    if (Error error = initializePhysicalInterface()) {
      log_->Error("Failed to reinitialize physical interface for cleanup", Field{"error", error});
      return;
    }
  }
  const auto [info, physical] = physicalSnapshot();
  if (!physical) {
    log_->Warn("Physical network interface not available for individual route removal");
    return;
  }
  std::size_t total = 0;
  for (const auto& [id, addresses] : server_routes_) total += addresses.size();
  removeRecordedRoutes(*physical, info->gateway, false);
  server_routes_.clear();
  log_->Info("Server routes removed", Int("count", static_cast<int>(total)));
}

common::Error Manager::changeExclusiveRoute(bool add, const IpNetwork& destination, const IpAddress& gateway) {
  std::shared_ptr<platform::NetworkInterface> physical;
  {
    std::shared_lock lock(state_mutex_);
    physical = physical_interface_;
  }
  if (!physical) return common::MakeError("physical network interface not available");
  const IpNetwork network = destination.Network();
  if (add) {
    if (Error error = physical->AddRoute(network, gateway, kBypassRouteMetric)) {
      if (!platform::IsAlreadyExists(error)) return common::WrapError("failed to add exclusive route", error);
      log_->Info("Exclusive route already exists, continuing", String("destination", network.ToString()));
    }
    return Error();
  }
  if (Error error = physical->DeleteRoute(network, gateway)) {
    if (!platform::IsNotFound(error)) return common::WrapError("failed to remove exclusive route", error);
    log_->Info("Exclusive route not found, already removed", String("destination", network.ToString()));
  }
  return Error();
}

common::Error Manager::AddExclusiveRoute(const IpNetwork& destination, const IpAddress& gateway) {
  return changeExclusiveRoute(true, destination, gateway);
}

common::Error Manager::RemoveExclusiveRoute(const IpNetwork& destination, const IpAddress& gateway) {
  return changeExclusiveRoute(false, destination, gateway);
}

common::Error Manager::checkNetworkChanges() {
  auto current = host_.physical_interface ? host_.physical_interface() : common::MakeError("no host network access");
  if (!current) return common::WrapError("failed to get current physical interface info", current.GetError());
  std::optional<platform::PhysicalInterfaceInfo> stored = GetPhysicalInterfaceInfo();
  if (!stored) {
    // Found for the first time: bind it at once, so the gateways get their host routes now.
    log_->Info("Physical interface info not initialized, setting current interface", String("name", current->name));
    auto bound = host_.bind_interface ? host_.bind_interface(current->luid, current->name) : nullptr;
    {
      std::unique_lock lock(state_mutex_);
      physical_ = *current;
      physical_interface_ = bound;
    }
    const auto servers = GetServers();
    if (!servers.empty()) addServerRoutes(servers);
    return Error();
  }
  const char* change = nullptr;
  if (stored->gateway != current->gateway) change = "Physical interface gateway changed";
  else if (stored->local_ip != current->local_ip) change = "Physical interface IP address changed";
  else if (stored->name != current->name) change = "Physical interface name changed";
  else if (stored->luid != current->luid) change = "Physical interface LUID changed";
  else if (stored->index != current->index) change = "Physical interface index changed";
  if (change == nullptr) {
    log_->Debug("No network configuration changes detected");
    return Error();
  }
  log_->Info(change, String("old_name", stored->name), String("new_name", current->name),
             String("old_gateway", stored->gateway.to_string()), String("new_gateway", current->gateway.to_string()));
  log_->Info("Network configuration changes detected, updating routes and interface info");
  if (Error error = handlePhysicalInterfaceChange(*stored, *current)) {
    log_->Error("Failed to handle network config change", Field{"error", error});
    return error;
  }
  return Error();
}

common::Error Manager::handlePhysicalInterfaceChange(const platform::PhysicalInterfaceInfo& old_info,
                                                     const platform::PhysicalInterfaceInfo& new_info) {
  log_->Info("Handling physical interface change", String("old_interface", old_info.name),
             String("new_interface", new_info.name), String("old_gateway", old_info.gateway.to_string()),
             String("new_gateway", new_info.gateway.to_string()), String("old_ip", old_info.local_ip.to_string()),
             String("new_ip", new_info.local_ip.to_string()));
  auto bound = host_.bind_interface ? host_.bind_interface(new_info.luid, new_info.name) : nullptr;
  {
    // One section: no list change can add routes through the old gateway in between.
    std::lock_guard routes(route_mutex_);
    if (!server_routes_.empty() && host_.bind_interface) {
      if (auto old_interface = host_.bind_interface(old_info.luid, old_info.name)) {
        removeRecordedRoutes(*old_interface, old_info.gateway, false);
      }
    }
    {
      std::unique_lock lock(state_mutex_);
      physical_ = new_info;
      physical_interface_ = bound;
    }
    if (!bound) return common::MakeError("failed to create new network interface: " + new_info.name);
    auto recorded = server_routes_;
    server_routes_.clear();  // gone from the old interface
    installServerRoutesLocked(std::move(recorded));
  }
  {
    std::lock_guard lock(callbacks_mutex_);
    for (const auto& callback : network_callbacks_) runInTask("network-change-callback", callback);
  }
  log_->Info("Physical interface change handling completed successfully");
  return Error();
}

std::map<std::string, std::vector<IpAddress>> Manager::ServerRoutes() const {
  std::lock_guard routes(route_mutex_);
  return server_routes_;
}

// --- timers ---

void Manager::setRetryTimer(bool running) {
  std::lock_guard lock(timer_mutex_);
  if (running == retry_running_) return;
  log_->Info(running ? "Starting server list retry mechanism" : "Stopping server list retry mechanism");
  retry_running_ = running;
  timers_changed_ = true;
  timer_changed_.notify_all();
}

void Manager::backgroundLoop(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  auto now = Clock::now();
  auto next_update = now + config_.update_interval, next_ping = now + config_.ping_interval,
       next_network = now + config_.network_monitor_interval, next_retry = now + config_.retry_interval;
  while (!stop.stop_requested()) {
    bool retry = false;
    {
      std::unique_lock lock(timer_mutex_);
      auto wake = std::min({next_update, next_ping, next_network});
      if (retry_running_) wake = std::min(wake, next_retry);
      timer_changed_.wait_until(lock, stop, wake, [this] { return timers_changed_; });
      if (stop.stop_requested()) return;
      now = Clock::now();
      if (timers_changed_) {
        timers_changed_ = false;
        next_retry = now + config_.retry_interval;
        continue;
      }
      retry = retry_running_;
    }
    if (retry && now >= next_retry) {
      next_retry = now + config_.retry_interval;
      runInTask("server-list-retry", [this] {
        if (Error error = UpdateServerList()) {
          log_->Warn("Server list retry failed, will continue retrying", Field{"error", error});
          return;
        }
        bool obtained = false;
        {
          std::shared_lock lock(state_mutex_);
          obtained = has_server_list_;
        }
        if (obtained) {
          log_->Info("Server list retry successful, stopping retry mechanism");
          setRetryTimer(false);
        }
      });
    }
    if (now >= next_network) {
      next_network = now + config_.network_monitor_interval;
      // One check at a time: two overlapping checks would both handle the same change.
      if (!network_check_running_.exchange(true)) {
        runInTask("network-check", [this] {
          if (Error error = checkNetworkChanges()) log_->Warn("Failed to check network changes", Field{"error", error});
          network_check_running_ = false;
        });
      }
    }
    if (now >= next_ping) {
      next_ping = now + config_.ping_interval;
      runInTask("ping-round", [this] {
        if (Error error = PingServers()) {
          log_->Warn("Failed to ping servers", Field{"error", error}, Int("consecutive_failures", ++ping_failures_));
          if (ping_failures_ > 3) log_->Warn("Multiple consecutive ping failures, reducing log frequency");
          return;
        }
        ping_failures_ = 0;
        notifyUpdate();
      });
    }
    if (now >= next_update) {
      next_update = now + config_.update_interval;
      runInTask("server-list-update", [this] {
        if (Error error = UpdateServerList()) {
          log_->Warn("Failed to update server list", Field{"error", error}, Int("consecutive_failures", ++update_failures_));
          if (update_failures_ > 3) log_->Warn("Multiple consecutive server list update failures, reducing log frequency");
          return;
        }
        update_failures_ = 0;
      });
    }
  }
}

}  // namespace zelvane::directory
