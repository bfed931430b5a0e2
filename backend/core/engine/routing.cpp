// Routing modes: which destinations go into the tunnel ("all", "ipfilter", "custom"), the routes
// each mode installs and removes, and a change of mode applied to a live session.
//
// Every installation, change and removal of routes runs under `routes_mutex_`, so a change that
// arrives during a connect is applied after the connect's own installation, and two changes never
// interleave.

#include <algorithm>

#include "engine/custom_routes.h"
#include "engine/manager.h"

namespace zelvane::engine {

using common::Any;
using common::Error;
using common::Field;
using common::Int;
using common::IpAddress;
using common::IpNetwork;
using common::String;

namespace {

constexpr std::uint32_t kTunnelRouteMetric = 10;
constexpr std::size_t kLoggedFailures = 5;

// Installing and removing the mode "all" route both use this one object, so the two always name
// the same destination. A function-local static is built on first use, and that initialisation is
// thread-safe.
const IpNetwork& DefaultRoute() {
  static const IpNetwork route = *common::ParseIpNetwork("0.0.0.0/0");
  return route;
}

// The two halves of the IPv6 space: longer than any default route, so they win whatever its metric.
const std::vector<IpNetwork>& IPv6Halves() {
  // The first address bit decides the half: 2001:db8::1 starts with 0 and falls in ::/1, while
  // fe80::1 starts with 1 and falls in 8000::/1. Together they cover the whole space, so both must
  // be in place for IPv6 to be blocked. The parse results are dereferenced unchecked, which relies
  // on both literals being valid.
  static const std::vector<IpNetwork> halves = {*common::ParseIpNetwork("::/1"), *common::ParseIpNetwork("8000::/1")};
  return halves;
}

// Per-route lines are logged for the first and last few routes of a long list only.
bool AtEdge(std::size_t index, std::size_t total, std::size_t edge) { return index < edge || index + edge >= total; }

// Custom routes are compared in normalised form, so texts that normalise alike count as equal.
// They are compared in every mode, so a new list counts as a change even while the mode does not
// use it.
bool SameSettings(const RoutingSettings& a, const RoutingSettings& b) {
  return a.mode == b.mode && NormalizeCustomRoutes(a.custom_routes) == NormalizeCustomRoutes(b.custom_routes);
}

}  // namespace

// The outcome of one batch of route changes. A failing route is recorded here and the batch goes
// on, so one bad rule does not cost the session the others.
struct Manager::RouteTally {
  int succeeded = 0;
  std::vector<std::string> failures;

  // Logs the full count first and then the first few failures: 12 failures give one line with the
  // count 12 and five detail lines. An empty tally logs nothing.
  void Report(const common::LoggerPtr& log, const char* warning) const {
    if (failures.empty()) return;
    log->Warn(warning, Int("failed_count", static_cast<int>(failures.size())));
    for (std::size_t i = 0; i < failures.size() && i < kLoggedFailures; ++i) {
      log->Warn("Route failure", String("failure", failures[i]));
    }
  }
};

// Only the pointer is swapped. Routes already installed stay as they are until the next
// installation or change of routes reads the new provider.
void Manager::SetIpFilterProvider(IpFilterProvider* provider) {
  std::unique_lock lock(settings_mutex_);
  ip_filter_ = provider;
}

// Stores the settings first and then, if a session has its routes in place, swaps the old mode's
// routes for the new. Routes that fail to change are logged and not returned. The one error a
// caller can see is a gateway that cannot be determined, and by then the new settings are already
// stored.
common::Error Manager::SetRoutingSettings(const std::string& mode, const std::string& custom_routes) {
  // Taken before settings_mutex_ and held to the end, so no other route change can run between
  // storing the settings and applying them. Keep this order of the two locks wherever both are
  // needed.
  std::lock_guard routes(routes_mutex_);
  const RoutingSettings next{mode, custom_routes};
  RoutingSettings old;
  {
    // The inner block releases this lock before any route is touched. The add and remove steps
    // below call ipFilter(), which locks the same mutex, and a shared_mutex must not be locked
    // again by the thread that owns it.
    std::unique_lock lock(settings_mutex_);
    if (SameSettings(routing_settings_, next)) {
      log_->Info("Routing settings unchanged, skipping update", String("mode", mode));
      return Error();
    }
    old = routing_settings_;
    routing_settings_ = next;
  }
  log_->Info("Routing settings updated", String("mode", mode), String("custom_routes", custom_routes),
             String("old_mode", old.mode));

  // Live only once the session's own installation is done and until its teardown: DATA alone
  // begins before the connect installs its routes and lasts until after the teardown removed them.
  const auto device = Device();
  if (!device || !device->IsUp() || !routes_installed_ || !state_machine_ ||
      state_machine_->GetState() != ConnectionState::Data) {
    log_->Info("TUN device is not up or tunnel is not in data state, routing settings will be applied on next connection");
    return Error();
  }
  auto gateway = tunnelGatewayForUpdate(*device);
  if (!gateway) return gateway.GetError();

  log_->Info("Applying routing changes to the live session", String("gateway", gateway->to_string()));
  // Removal goes first because the two sets may overlap. If a custom route is in both the old and
  // the new list, adding first and removing afterwards would delete the route just meant to stay.
  // A failed removal does not stop the new routes from being added.
  if (Error error = removeOldRoutes(old, *gateway)) log_->Warn("Failed to remove old routes", Field{"error", error});
  if (Error error = addNewRoutes(next, *gateway)) {
    log_->Error("Failed to add new routes", Field{"error", error});
    log_->Error("Failed to apply routing changes", Field{"error", error});
  }
  return Error();
}

// The gateway in the session's configuration wins. The address is derived from the adapter only
// when that entry is missing or empty; an entry that is present but does not parse is an error,
// not a reason to derive one.
common::Result<IpAddress> Manager::tunnelGatewayForUpdate(const platform::Device& device) const {
  const auto config = state_machine_->GetConfig();
  const auto configured = config.find("gateway");
  if (configured == config.end() || configured->second.empty()) {
    // The adapter's address with its last byte replaced by 1 (10.8.0.23 gives 10.8.0.1).
    for (const IpNetwork& address : device.Addresses()) {
      // to_v4() throws on an IPv6 address, so those are skipped and the first IPv4 address
      // decides.
      if (!address.address.is_v4()) continue;
      auto bytes = address.address.to_v4().to_bytes();
      bytes[3] = 1;
      return IpAddress(boost::asio::ip::address_v4(bytes));
    }
    return common::MakeError("TUN device has no addresses");
  }
  const auto parsed = common::ParseIpAddress(configured->second);
  if (!parsed) return common::MakeError("failed to determine gateway for routing update");
  return *parsed;
}

std::optional<IpAddress> Manager::physicalGateway() const {
  if (deps_.directory == nullptr) return std::nullopt;
  const auto physical = deps_.directory->PhysicalInterface();
  if (!physical || physical->gateway.is_unspecified()) return std::nullopt;
  return physical->gateway;
}

// The lock covers only the read of the pointer. Callers use the provider after it is released,
// which is why the provider has to outlive the manager.
IpFilterProvider* Manager::ipFilter() const {
  std::shared_lock lock(settings_mutex_);
  return ip_filter_;
}

// Picks the installation for the mode. An unknown mode installs nothing and still succeeds, so the
// session runs with no routes from here.
common::Error Manager::addNewRoutes(const RoutingSettings& settings, const IpAddress& gateway) {
  if (settings.mode == "all") {
    // Without the default route the mode has failed, so this returns before IPv6 is touched.
    if (Error error = addDefaultRoute(gateway)) return error;
    // A host that cannot take the blocking routes (a Windows adapter without IPv6, for one) keeps
    // its session, its gateway route and its DNS: the block fails, not the tunnel.
    if (Error error = blockIPv6()) log_->Error("Failed to block IPv6 outside the tunnel", Field{"error", error});
    return Error();
  }
  if (settings.mode == "ipfilter") return addIpFilterRoutes(gateway);
  if (settings.mode == "custom") return addCustomRoutesWithIpFilter(settings.custom_routes, gateway);
  log_->Info("No routes to add for mode", String("mode", settings.mode));
  return Error();
}

common::Error Manager::removeOldRoutes(const RoutingSettings& settings, const IpAddress& gateway) {
  if (settings.mode == "all") {
    // The error is kept and returned only after the IPv6 block is lifted, so a failed deletion of
    // the default route cannot leave IPv6 blocked.
    const Error error = deps_.tun->DeleteDeviceRoute(DefaultRoute(), gateway);
    unblockIPv6();
    return error;
  }
  if (settings.mode == "ipfilter") return removeIpFilterRoutes(gateway);
  if (settings.mode == "custom") return removeCustomRoutesWithIpFilter(settings.custom_routes, gateway);
  log_->Info("No routes to remove for mode", String("mode", settings.mode));
  return Error();
}

common::Error Manager::addDefaultRoute(const IpAddress& gateway) {
  if (Error error = deps_.tun->AddDeviceRoute(DefaultRoute(), gateway, kTunnelRouteMetric)) return error;
  log_->Info("Default route added", String("gateway", gateway.to_string()), Any("metric", kTunnelRouteMetric));
  return Error();
}

common::Error Manager::blockIPv6() {
  ipv6_blocked_ = true;  // before the first: a half that failed is still removed by the teardown
  for (const IpNetwork& half : IPv6Halves()) {
    // Stops at the first half that is refused. A half already placed stays until unblockIPv6
    // removes it.
    if (Error error = deps_.tun->AddDeviceBlockingRoute(half)) return common::WrapError("failed to block IPv6", error);
  }
  log_->Info("IPv6 blocked while every IPv4 route goes through the tunnel");
  return Error();
}

// Does nothing unless blockIPv6 ran before. Both halves are tried even if the first fails, and the
// mark is cleared only when both deletions succeed, so a later call goes over both again.
void Manager::unblockIPv6() {
  if (!ipv6_blocked_) return;
  bool removed = true;
  for (const IpNetwork& half : IPv6Halves()) {
    if (Error error = deps_.tun->DeleteDeviceBlockingRoute(half)) {
      log_->Warn("Failed to remove an IPv6 blocking route", String("route", half.ToString()), Field{"error", error});
      removed = false;
    }
  }
  if (!removed) return;
  ipv6_blocked_ = false;
  log_->Info("IPv6 unblocked");
}

// Adding and removing share the loop over the inclusive rules, then part ways: removal works from
// the recorded exclusive routes, and adding works from rules.exclusive. Nothing is returned; the
// outcome is left in `tally`, which the caller may share with other steps.
void Manager::changeIpFilterRoutes(bool add, const IpFilterRules& rules, const IpAddress& gateway,
                                   const std::string& label, std::size_t edge, RouteTally& tally) {
  const char* verb = add ? "IP filter route added" : "IP filter route removed";
  for (std::size_t i = 0; i < rules.inclusive.size(); ++i) {
    // The label and index point back to the rule: with "ipfilter_", a bad third rule is recorded
    // as "ipfilter_inclusive[2]: invalid CIDR" followed by its text.
    const std::string where = label + "inclusive[" + std::to_string(i) + "]: ";
    const auto network = common::ParseIpNetwork(rules.inclusive[i]);
    if (!network) {
      log_->Warn("Invalid inclusive IP filter rule", String("rule", rules.inclusive[i]));
      tally.failures.push_back(where + "invalid CIDR " + rules.inclusive[i]);
      continue;
    }
    const Error error = add ? deps_.tun->AddDeviceRoute(network->Network(), gateway, kTunnelRouteMetric)
                            : deps_.tun->DeleteDeviceRoute(network->Network(), gateway);
    if (error) {
      tally.failures.push_back(where + error.Text());
      continue;
    }
    ++tally.succeeded;
    if (AtEdge(i, rules.inclusive.size(), edge)) log_->Debug(verb, String("rule", rules.inclusive[i]), String("kind", "inclusive"));
  }
  if (!add) {
    // The exclusive routes that were placed, with the gateway they were placed through: the rules
    // or the physical gateway may have changed since, and the host must not keep them.
    for (const auto& [network, physical] : installed_exclusive_) {
      // The directory needs no null check here, because an entry gets into the list only after
      // physicalGateway() returned a value, and that requires a directory.
      if (Error error = deps_.directory->RemoveExclusiveRoute(network, physical)) {
        tally.failures.push_back(label + "exclusive " + network.ToString() + ": " + error.Text());
      } else {
        ++tally.succeeded;
      }
    }
    installed_exclusive_.clear();
    return;
  }
  // Checked before the gateway lookup, so a rule set without exclusions does not warn about a
  // missing physical gateway.
  if (rules.exclusive.empty()) return;
  const auto physical = physicalGateway();
  // The inclusive routes already placed stay. The skipped rules are not counted as failures in the
  // tally, so this warning is their only trace.
  if (!physical) {
    log_->Warn("Physical gateway not available, skipping exclusive rules", Int("count", static_cast<int>(rules.exclusive.size())));
    return;
  }
  for (std::size_t i = 0; i < rules.exclusive.size(); ++i) {
    const std::string where = label + "exclusive[" + std::to_string(i) + "]: ";
    const auto network = common::ParseIpNetwork(rules.exclusive[i]);
    if (!network) {
      log_->Warn("Invalid exclusive IP filter rule", String("rule", rules.exclusive[i]));
      tally.failures.push_back(where + "invalid CIDR " + rules.exclusive[i]);
      continue;
    }
    if (Error error = deps_.directory->AddExclusiveRoute(network->Network(), *physical)) {
      tally.failures.push_back(where + error.Text());
      continue;
    }
    // Recorded only after the route was accepted, together with the gateway used, since removal
    // must repeat exactly that pair.
    installed_exclusive_.emplace_back(network->Network(), *physical);
    ++tally.succeeded;
    if (AtEdge(i, rules.exclusive.size(), edge)) log_->Debug(verb, String("rule", rules.exclusive[i]), String("kind", "exclusive"));
  }
}

// Single routes that fail are logged through the tally and the result is still success. An error
// comes back only from the default route used when there are no rules to apply.
common::Error Manager::addIpFilterRoutes(const IpAddress& gateway) {
  IpFilterProvider* provider = ipFilter();
  if (provider == nullptr) {
    log_->Warn("IP filter provider not available, falling back to default routing");
    return addDefaultRoute(gateway);
  }
  const IpFilterRules rules = provider->GetCurrentRules();
  if (!provider->HasRules()) {
    log_->Info("No IP filter rules available, falling back to default routing");
    return addDefaultRoute(gateway);
  }
  RouteTally tally;
  changeIpFilterRoutes(true, rules, gateway, "", 5, tally);
  log_->Info("IP filter routes applied", Int("total_rules", static_cast<int>(rules.inclusive.size() + rules.exclusive.size())),
             Int("success_count", tally.succeeded), Int("failed_count", static_cast<int>(tally.failures.size())),
             String("version", rules.version));
  tally.Report(log_, "Some IP filter routes failed to apply");
  return Error();
}

// The filter rules go in first, then the user's own routes, and both count into one tally. Unlike
// mode "ipfilter" there is no fallback to the default route: with neither rules nor valid custom
// routes, nothing is added. The result is success in every case, with failures only logged.
common::Error Manager::addCustomRoutesWithIpFilter(const std::string& custom_routes, const IpAddress& gateway) {
  RouteTally tally;
  IpFilterProvider* provider = ipFilter();
  if (provider != nullptr && provider->HasRules()) {
    changeIpFilterRoutes(true, provider->GetCurrentRules(), gateway, "ipfilter_", 3, tally);
  } else {
    log_->Info("No IP filter rules available, applying custom routes only");
  }
  if (!custom_routes.empty()) {
    const auto networks = ParseCustomRoutes(custom_routes, log_);
    if (networks.empty()) log_->Warn("No valid custom routes to add", String("custom_routes", custom_routes));
    for (std::size_t i = 0; i < networks.size(); ++i) {
      if (Error error = deps_.tun->AddDeviceRoute(networks[i], gateway, kTunnelRouteMetric)) {
        log_->Warn("Failed to add custom route", String("route", networks[i].ToString()), Field{"error", error});
        tally.failures.push_back("failed to add custom route " + networks[i].ToString() + ": " + error.Text());
        continue;
      }
      ++tally.succeeded;
      if (AtEdge(i, networks.size(), 3)) log_->Debug("Custom route added", String("route", networks[i].ToString()));
    }
  }
  log_->Info("Custom routing applied", Int("success_count", tally.succeeded),
             Int("failed_count", static_cast<int>(tally.failures.size())));
  tally.Report(log_, "Some routes failed to apply in custom mode");
  return Error();
}

common::Error Manager::removeIpFilterRoutes(const IpAddress& gateway) {
  IpFilterProvider* provider = ipFilter();
  if (provider == nullptr || !provider->HasRules()) {
    log_->Info("No IP filter rules to remove");
    return Error();
  }
  RouteTally tally;
  const IpFilterRules rules = provider->GetCurrentRules();
  // Only the inclusive part of `rules` matters on removal; the exclusive routes are taken from
  // installed_exclusive_.
  changeIpFilterRoutes(false, rules, gateway, "", 5, tally);
  log_->Info("IP filter routes removed", Int("success_count", tally.succeeded),
             Int("failed_count", static_cast<int>(tally.failures.size())), String("version", rules.version));
  tally.Report(log_, "Some IP filter routes failed to remove");
  return Error();
}

common::Error Manager::removeCustomRoutesWithIpFilter(const std::string& custom_routes, const IpAddress& gateway) {
  RouteTally tally;
  IpFilterProvider* provider = ipFilter();
  if (provider != nullptr && provider->HasRules()) {
    // That call logs its own tally, so the failures and successes counted here are those of the
    // custom routes.
    if (Error error = removeIpFilterRoutes(gateway)) tally.failures.push_back("ipfilter_base: " + error.Text());
  }
  if (!custom_routes.empty()) {
    // The routes to delete are parsed afresh from the text, so the caller must pass the text they
    // were installed from. SetRoutingSettings passes the old settings for this reason.
    for (const IpNetwork& network : ParseCustomRoutes(custom_routes, log_)) {
      if (Error error = deps_.tun->DeleteDeviceRoute(network, gateway)) {
        tally.failures.push_back("custom_route_" + network.ToString() + ": " + error.Text());
      } else {
        ++tally.succeeded;
      }
    }
  }
  tally.Report(log_, "Some routes failed to remove in custom mode");
  return Error();
}

// Needs the gateway from the session's configuration and, unlike tunnelGatewayForUpdate, does not
// derive one from the adapter. Without it nothing is removed. Problems are logged, never returned.
void Manager::cleanupNonTunRoutes() {
  if (!state_machine_) {
    log_->Debug("No state machine available for non-TUN route cleanup");
    return;
  }
  const auto config = state_machine_->GetConfig();
  const auto found = config.find("gateway");
  const auto gateway = found == config.end() ? std::nullopt : common::ParseIpAddress(found->second);
  if (!gateway) {
    log_->Debug("No gateway available for non-TUN route cleanup");
    return;
  }
  log_->Info("Cleaning up routes on physical interfaces (exclusive routes)");
  const RoutingSettings settings = GetRoutingSettings();
  Error error;
  // These run the mode's full removal, so deletion of its adapter routes is attempted too. Mode
  // "all" has no branch because it places nothing on the physical interface.
  if (settings.mode == "custom") {
    error = removeCustomRoutesWithIpFilter(settings.custom_routes, *gateway);
  } else if (settings.mode == "ipfilter") {
    error = removeIpFilterRoutes(*gateway);
  } else {
    log_->Debug("No non-TUN routes to clean up for routing mode", String("mode", settings.mode));
  }
  if (error) log_->Warn("Failed to clean up non-TUN routes", Field{"error", error});
}

}  // namespace zelvane::engine
