// The adapter across sessions: started once in the background, configured from each OPENACK,
// restored at each disconnect.

#include <bit>

#include "common/detailed_error.h"
#include "common/duration_format.h"
#include <thread>
#include "common/linked_stop.h"
#include "engine/manager.h"

namespace zelvane::engine {

using common::Any;
using common::Error;
using common::ErrorCode;
using common::Field;
using common::Int;
using common::IpAddress;
using common::IpNetwork;
using common::String;

namespace {

// Stands in when the OPENACK gives no MTU, or one that is not a positive number.
constexpr int kDefaultMtu = 1420;
constexpr std::uint32_t kGatewayRouteMetric = 1;

// A missing key reads as empty text, so callers treat an absent parameter and an empty one alike.
std::string ValueOf(const std::map<std::string, std::string>& parameters, const char* key) {
  auto found = parameters.find(key);
  return found == parameters.end() ? std::string() : found->second;
}

// Matches the error's wording, case-sensitively. The answer only adds a log line in
// startTUNDeviceWithRetry; the retry happens whatever the error was.
bool isDeviceNotReadyError(const common::Error& error) {
  const std::string text = error.Text();
  return text.find("The device is not ready for use") != std::string::npos ||
         text.find("device not ready") != std::string::npos || text.find("not ready for use") != std::string::npos;
}

// Leading ones of an IPv4 mask that is ones then zeros; any other mask counts as 0.
int PrefixLengthOf(const IpAddress& mask) {
  if (!mask.is_v4()) return 0;
  const std::uint32_t bits = mask.to_v4().to_uint();
  const int ones = std::countl_one(bits);
  // No leading ones is handled apart, because shifting a 32-bit value by 32 is undefined.
  const std::uint32_t canonical = ones == 0 ? 0 : ~std::uint32_t{0} << (32 - ones);
  return bits == canonical ? ones : 0;
}

}  // namespace

// Creates the adapter if there is none, then starts it, and repeats until a start succeeds or the
// attempts run out. A stop request is noticed only in the waits, so a creation or start already
// under way finishes first; a wait cut short returns "context canceled".
common::Error Manager::startTUNDeviceWithRetry(std::stop_token stop) {
  const auto& timings = deps_.timings;
  log_->Info("Starting TUN device with retry mechanism", Int("max_retries", timings.tun_start_attempts),
             Any("retry_interval", timings.tun_start_retry_interval), Any("initial_delay", timings.tun_start_initial_delay));
  if (!common::SleepFor(stop, timings.tun_start_initial_delay)) return common::MakeError("context canceled");
  Error last;
  for (int attempt = 1; attempt <= timings.tun_start_attempts; ++attempt) {
    log_->Info("Attempting to create and start TUN device", Int("attempt", attempt),
               Int("max_attempts", timings.tun_start_attempts));
    // A device made by an earlier attempt is kept: when only the start failed, the next attempt
    // goes straight to the start.
    if (!Device()) {
      log_->Info("TUN device not created yet, attempting to create");
      last = createDevice();
      if (last) {
        log_->Warn("TUN device creation failed, will retry", Int("attempt", attempt),
                   Int("max_attempts", timings.tun_start_attempts), Any("retry_in", timings.tun_start_retry_interval),
                   Field{"error", last});
        // A failed creation uses up one attempt, and with no device to start the rest of the round
        // is skipped.
        if (!common::SleepFor(stop, timings.tun_start_retry_interval)) return common::MakeError("context canceled");
        continue;
      }
    }
    last = deps_.tun->StartDevice();
    if (!last) {
      log_->Info("TUN device started successfully", Int("attempt", attempt));
      return Error();
    }
    log_->Warn("TUN device start failed, will retry", Int("attempt", attempt), Int("max_attempts", timings.tun_start_attempts),
               Any("retry_in", timings.tun_start_retry_interval), Field{"error", last});
    if (isDeviceNotReadyError(last)) log_->Info("Device not ready error detected, this may resolve after system initialization");
    if (!common::SleepFor(stop, timings.tun_start_retry_interval)) return common::MakeError("context canceled");
  }
  log_->Error("Failed to create and start TUN device after all retries", Int("total_attempts", timings.tun_start_attempts),
              Field{"error", last});
  // Only the error of the final attempt is wrapped, be it from creation or from start; the earlier
  // ones are found in the log.
  return common::WrapError("failed to create and start TUN device after " + std::to_string(timings.tun_start_attempts) +
                               " attempts",
                           last);
}

// A failure leaves `device_` as it was, so the retry loop can simply call this again.
common::Error Manager::createDevice() {
  auto created = deps_.tun->CreateDevice();
  if (!created) return created.GetError();
  {
    // The lock covers the assignment alone, so users of `device_mutex_` do not wait while the
    // adapter is being created.
    std::lock_guard lock(device_mutex_);
    device_ = *created;
  }
  log_->Info("TUN device created successfully");
  return Error();
}

// Polls IsUp() on the calling thread and takes no stop token, so the caller is held until the
// device is up or the time is over. The device is fetched once: one that replaces it during the
// wait is not noticed.
common::Error Manager::ensureTunDeviceReady(std::chrono::milliseconds limit) {
  const auto device = Device();
  if (!device) return common::MakeError("TUN device not available");
  if (device->IsUp()) {
    log_->Debug("TUN device is already up");
    return Error();
  }
  log_->Info("Waiting for TUN device to be ready", Any("timeout", limit));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The deadline is tested before each sleep, so the wait can overrun by up to about one poll.
  // With a limit of 1000 ms and a poll of 300 ms, the last check comes at about 1200 ms. A limit
  // of zero skips the loop.
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(deps_.timings.tun_ready_poll);
    if (device->IsUp()) {
      log_->Info("TUN device is now ready");
      return Error();
    }
    log_->Debug("TUN device not ready yet, continuing to wait...");
  }
  return common::MakeError("timeout waiting for TUN device to be ready after " + common::FormatDuration(limit));
}

// Records which physical interface and tunnel address this connection uses, for GetInterfaceInfo
// to return later. Missing data does not fail the connect: unknown texts become "unknown" and
// unknown numbers 0.
void Manager::cacheInterfaceInfoOnConnect(const std::map<std::string, std::string>& parameters) {
  log_->Info("Caching interface information on connect");
  std::string tun_ip = ValueOf(parameters, "ip");
  if (tun_ip.empty()) {
    log_->Warn("No tunnel IP found in OPENACK configuration");
    tun_ip = "unknown";
  }
  std::optional<platform::PhysicalInterfaceInfo> physical;
  if (deps_.directory != nullptr) {
    log_->Debug("Using physical interface info from server manager (determined during connect)");
    // This takes the directory's stored description, which is empty when it has none.
    physical = deps_.directory->PhysicalInterface();
    if (!physical) log_->Warn("Server manager returned nil physical interface info");
  } else {
    log_->Warn("Server manager not available for physical interface info");
  }
  InterfaceInfo info;
  if (physical) {
    info = InterfaceInfo{physical->name, physical->local_ip.to_string(), tun_ip, physical->index, physical->luid};
    log_->Info("Successfully cached interface information on connect", String("interface_name", info.interface_name),
               String("local_ip", info.local_ip), String("tun_ip", tun_ip), Int("interface_index", info.interface_index),
               Any("interface_luid", info.interface_luid));
  } else {
    info = InterfaceInfo{"unknown", "unknown", tun_ip, 0, 0};
    log_->Info("Using basic interface information with tunnel IP only", String("tun_ip", tun_ip));
  }
  {
    // The record is complete before the lock is taken, so readers see the old one or the new one,
    // never a mixture. It replaces that of the previous connect even when the interface is
    // unknown.
    std::unique_lock lock(settings_mutex_);
    physical_iface_ = info;
  }
  log_->Info("Interface information cached successfully on connect");
}

// The record of the last connect wins, even one holding "unknown". Without a record, the first
// address of the adapter is given with the other fields unknown; with no address either, the call
// fails.
common::Result<InterfaceInfo> Manager::GetInterfaceInfo() const {
  {
    // The inner block releases the settings lock before the device is asked, so a slow device call
    // does not hold up a change of settings.
    std::shared_lock lock(settings_mutex_);
    if (physical_iface_) return *physical_iface_;
  }
  if (const auto device = Device()) {
    const auto addresses = device->Addresses();
    if (!addresses.empty()) return InterfaceInfo{"unknown", "unknown", addresses.front().address.to_string(), 0, 0};
  }
  return common::MakeError("no interface information available");
}

// Applies one session's parameters to the adapter in this order: address and MTU, routes, gateway
// route, DNS. The address, netmask and gateway are parsed before the first change, so a bad one
// returns a ConfigError with the adapter untouched. A failure to set the address or the routes is
// returned to the caller; a failed gateway route or DNS setting is only logged. Nothing already
// applied is rolled back here; cleanupTunDeviceConfiguration does the clearing.
common::Error Manager::configureTunDevice(const std::map<std::string, std::string>& parameters) {
  const std::string ip = ValueOf(parameters, "ip"), netmask = ValueOf(parameters, "netmask"),
                    gateway = ValueOf(parameters, "gateway"), dns = ValueOf(parameters, "dns"),
                    dns2 = ValueOf(parameters, "dns2"), mtu_text = ValueOf(parameters, "mtu");
  log_->Info("Configuring TUN device", String("ip", ip), String("netmask", netmask), String("gateway", gateway),
             String("dns", dns), String("mtu", mtu_text));
  const auto address = common::ParseIpAddress(ip);
  if (!address) return common::NewWithCode(ErrorCode::ConfigError, "invalid IP address: {}", ip);
  int prefix = 32;
  if (netmask.empty()) {
    log_->Warn("Netmask is empty, using default /32 netmask");
  } else {
    const auto mask = common::ParseIpAddress(netmask);
    if (!mask) return common::NewWithCode(ErrorCode::ConfigError, "invalid netmask: {}", netmask);
    prefix = PrefixLengthOf(*mask);
  }
  const auto gateway_address = common::ParseIpAddress(gateway);
  if (!gateway_address) return common::NewWithCode(ErrorCode::ConfigError, "invalid gateway: {}", gateway);

  std::vector<IpAddress> servers;
  // Text that does not parse is dropped like an empty one, without an error. If only dns2 is
  // usable, it becomes the first and sole server.
  if (auto primary = dns.empty() ? std::nullopt : common::ParseIpAddress(dns)) {
    log_->Info("Adding primary DNS server", String("dns", dns));
    servers.push_back(*primary);
  }
  if (auto secondary = dns2.empty() ? std::nullopt : common::ParseIpAddress(dns2)) {
    log_->Info("Adding secondary DNS server", String("dns2", dns2));
    servers.push_back(*secondary);
  }
  if (servers.empty()) {
    log_->Warn("No DNS servers specified, using default DNS servers");
    servers = {*common::ParseIpAddress("8.8.8.8"), *common::ParseIpAddress("8.8.4.4")};
    log_->Info("Using default DNS servers", String("primary", "8.8.8.8"), String("secondary", "8.8.4.4"));
  }
  int mtu = 0;
  try {
    // std::stoi throws on text without a leading number and on a value too large for int; both end
    // up as 0. So "", "abc", "0" and "-5" all give 1420, while "1380" gives 1380.
    mtu = mtu_text.empty() ? 0 : std::stoi(mtu_text);
  } catch (...) {
    mtu = 0;
  }
  if (mtu < 1) mtu = kDefaultMtu;

  if (Error error = deps_.tun->ConfigureDevice({.mtu = mtu, .addresses = {IpNetwork{*address, prefix}}})) {
    return common::WrapError("failed to configure TUN device", error);
  }
  // Held to the end of the method. The cleanup takes the same lock, so it cannot run between the
  // installation of the routes and the DNS setting.
  std::lock_guard routes(routes_mutex_);
  const RoutingSettings settings = GetRoutingSettings();
  log_->Info("Applying routing configuration", String("mode", settings.mode), String("custom_routes", settings.custom_routes));
  // From here a change of settings is applied to this session (and removed with it).
  routes_installed_ = true;
  // The flag is set before this call, so it stays true when only some of the routes went in.
  if (Error error = addNewRoutes(settings, *gateway_address)) {
    log_->Error("Failed to apply routing configuration", Field{"error", error});
    return common::WrapError("failed to apply routing configuration", error);
  }
  if (Error error = deps_.tun->AddDeviceRoute(IpNetwork{*gateway_address, 32}, *address, kGatewayRouteMetric)) {
    log_->Warn("Failed to add gateway route", String("gateway", gateway), String("next_hop", ip), Field{"error", error});
  } else {
    log_->Info("Gateway route added successfully", String("gateway", gateway), String("next_hop", ip),
               Any("metric", kGatewayRouteMetric));
  }
  if (Error error = deps_.tun->SetDeviceDNS(servers)) log_->Warn("Failed to set DNS servers", Field{"error", error});
  return Error();
}

// Undoes what configureTunDevice applied, holding the routes lock from the flag to the last route.
// Errors are logged and not returned, so one failed step does not stop those after it. Without a
// device it returns before touching anything, the flag included.
void Manager::cleanupTunDeviceConfiguration() {
  const auto device = Device();
  if (!device) {
    log_->Debug("No TUN device to cleanup");
    return;
  }
  std::lock_guard routes(routes_mutex_);
  // Cleared before the removal starts, and under the lock, so whoever next takes the lock no
  // longer sees a session with routes.
  routes_installed_ = false;
  // A device that is not up holds no addresses, routes or DNS of a session (a connect before the
  // adapter came up, or after it was closed); only routes on the physical interfaces may be left.
  if (!device->IsUp()) {
    log_->Debug("TUN device is not up, no adapter configuration to clean up");
    cleanupNonTunRoutes();
    return;
  }
  log_->Info("Cleaning up TUN device configuration (flush IP, DNS, routes)");
  // One call clears addresses, routes and DNS together; the step-by-step removal is used only when
  // it fails.
  if (Error error = deps_.tun->FlushDeviceConfiguration()) {
    log_->Error("Failed to flush TUN device configuration", Field{"error", error});
    log_->Info("Attempting fallback cleanup with individual operations");
    fallbackCleanupTunDevice();
  } else {
    log_->Info("TUN device configuration flushed successfully");
  }
  // Last: until the IPv4 routes are gone, IPv6 must not take the physical network.
  unblockIPv6();
  cleanupNonTunRoutes();
  log_->Info("TUN device configuration cleanup completed");
}

// Removes routes and DNS one kind at a time after a failed flush. It runs with `routes_mutex_`
// already held by cleanupTunDeviceConfiguration and must not lock it again.
void Manager::fallbackCleanupTunDevice() {
  if (!state_machine_) {
    log_->Debug("No state machine available for fallback cleanup");
    return;
  }
  // The gateway comes from the configuration kept by the state machine, as the cleanup is given no
  // parameters. If it is missing or does not parse, the route removal is skipped and only DNS is
  // cleared.
  const auto config = state_machine_->GetConfig();
  const std::string gateway_text = ValueOf(config, "gateway");
  if (const auto gateway = common::ParseIpAddress(gateway_text)) {
    log_->Debug("Using gateway from config for fallback cleanup", String("gateway", gateway_text));
    const RoutingSettings settings = GetRoutingSettings();
    log_->Info("Cleaning up routes using individual operations", String("mode", settings.mode),
               String("custom_routes", settings.custom_routes), String("gateway", gateway_text));
    // The mode decides which routes are looked for, so the settings read here have to match those
    // the routes were installed with. A mode other than these three removes no routes.
    if (settings.mode == "all") {
      if (Error error = deps_.tun->DeleteDeviceRoute(*common::ParseIpNetwork("0.0.0.0/0"), *gateway)) {
        log_->Warn("Failed to remove default route during fallback cleanup", String("gateway", gateway_text),
                   Field{"error", error});
      } else {
        log_->Debug("Default route removed successfully during fallback cleanup");
      }
    } else if (settings.mode == "custom") {
      if (Error error = removeCustomRoutesWithIpFilter(settings.custom_routes, *gateway)) {
        log_->Warn("Failed to remove custom routes with IP filter during fallback cleanup", Field{"error", error});
      } else {
        log_->Debug("Custom routes with IP filter removed successfully during fallback cleanup");
      }
    } else if (settings.mode == "ipfilter") {
      if (Error error = removeIpFilterRoutes(*gateway)) {
        log_->Warn("Failed to remove IP filter routes during fallback cleanup", Field{"error", error});
      } else {
        log_->Debug("IP filter routes removed successfully during fallback cleanup");
      }
    } else {
      log_->Debug("No specific routes to remove for routing mode during fallback cleanup", String("mode", settings.mode));
    }
  }
  // Outside the gateway check, so DNS is cleared even when no route could be removed; the empty
  // list means no servers.
  if (Error error = deps_.tun->SetDeviceDNS({})) {
    log_->Warn("Failed to clear DNS settings", Field{"error", error});
  } else {
    log_->Debug("DNS settings cleared successfully");
  }
}

}  // namespace zelvane::engine
