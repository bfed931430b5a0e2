/*
 * Keeps one interface's addresses, routes, blocking routes and DNS servers in memory, so that code
 * configuring a network can run without touching the host. Each change takes the mutex, passes its
 * name and full text to the call log, and edits the state only if the log returns no error. An
 * injected failure therefore leaves the state as it was. The mutex is not recursive, so no method
 * here may call another while holding it.
 */
#include "fake/fake_network_interface.h"

namespace zelvane::platform::fake {

common::Error FakeNetworkInterface::AddIPAddress(const IpNetwork& address) {
  std::lock_guard lock(mutex_);
  if (auto error = log_.Record("AddIPAddress", "AddIPAddress " + address.ToString())) return error;
  // The set is keyed by the address text, so adding the same address twice leaves one entry and
  // still succeeds.
  addresses_.insert(address.ToString());
  return common::Error();
}

common::Error FakeNetworkInterface::DeleteIPAddress(const IpNetwork& address) {
  std::lock_guard lock(mutex_);
  if (auto error = log_.Record("DeleteIPAddress", "DeleteIPAddress " + address.ToString())) return error;
  addresses_.erase(address.ToString());
  return common::Error();
}

common::Error FakeNetworkInterface::AddRoute(const IpNetwork& destination, const IpAddress& next_hop,
                                             std::uint32_t metric) {
  std::lock_guard lock(mutex_);
  const std::string call =
      "AddRoute " + destination.ToString() + " via " + next_hop.to_string() + " metric " + std::to_string(metric);
  if (auto error = log_.Record("AddRoute", call)) return error;
  // The metric is part of a route's identity: the same destination and next hop with metrics 10
  // and 20 make two entries.
  routes_.insert(FakeRoute{destination, next_hop, metric});
  return common::Error();
}

common::Error FakeNetworkInterface::DeleteRoute(const IpNetwork& destination, const IpAddress& next_hop) {
  std::lock_guard lock(mutex_);
  if (auto error = log_.Record("DeleteRoute", "DeleteRoute " + destination.ToString() + " via " + next_hop.to_string())) {
    return error;
  }
  // The unspecified next hop matches any route to the destination.
  std::erase_if(routes_, [&](const FakeRoute& route) {
    // The metric is not compared, so one call removes the routes of both metrics 10 and 20. No
    // match is still a success.
    return route.destination == destination && (next_hop.is_unspecified() || route.gateway == next_hop);
  });
  return common::Error();
}

common::Error FakeNetworkInterface::AddBlockingRoute(const IpNetwork& destination) {
  std::lock_guard lock(mutex_);
  if (auto error = log_.Record("AddBlockingRoute", "AddBlockingRoute " + destination.ToString())) return error;
  // Held apart from routes_, so DeleteRoute for the same destination does not lift the block.
  blocking_.insert(destination.ToString());
  return common::Error();
}

common::Error FakeNetworkInterface::DeleteBlockingRoute(const IpNetwork& destination) {
  std::lock_guard lock(mutex_);
  if (auto error = log_.Record("DeleteBlockingRoute", "DeleteBlockingRoute " + destination.ToString())) return error;
  blocking_.erase(destination.ToString());
  return common::Error();
}

std::set<std::string> FakeNetworkInterface::BlockingRoutes() const {
  std::lock_guard lock(mutex_);
  return blocking_;
}

common::Error FakeNetworkInterface::SetDNS(const std::vector<IpAddress>& servers) {
  std::lock_guard lock(mutex_);
  std::string call = "SetDNS";
  for (const auto& server : servers) call += " " + server.to_string();
  if (auto error = log_.Record("SetDNS", call)) return error;
  // Replaces the whole list, keeping the given order; an empty list is logged as plain "SetDNS"
  // and leaves no servers.
  dns_ = servers;
  return common::Error();
}

common::Error FakeNetworkInterface::FlushIPAddresses() {
  std::lock_guard lock(mutex_);
  if (auto error = log_.Record("FlushIPAddresses", "FlushIPAddresses")) return error;
  addresses_.clear();
  return common::Error();
}

common::Error FakeNetworkInterface::FlushRoutes() {
  std::lock_guard lock(mutex_);
  if (auto error = log_.Record("FlushRoutes", "FlushRoutes")) return error;
  routes_.clear();
  return common::Error();
}

common::Error FakeNetworkInterface::FlushDNS() {
  std::lock_guard lock(mutex_);
  if (auto error = log_.Record("FlushDNS", "FlushDNS")) return error;
  dns_.clear();
  return common::Error();
}

std::set<std::string> FakeNetworkInterface::Addresses() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so later changes do not reach the caller's set.
  return addresses_;
}

std::set<FakeRoute> FakeNetworkInterface::Routes() const {
  std::lock_guard lock(mutex_);
  return routes_;
}

std::vector<IpAddress> FakeNetworkInterface::DNS() const {
  std::lock_guard lock(mutex_);
  return dns_;
}

std::vector<std::string> FakeNetworkInterface::Calls() const {
  std::lock_guard lock(mutex_);
  return log_.Calls();
}

void FakeNetworkInterface::FailNext(const std::string& operation, int times, std::string message) {
  std::lock_guard lock(mutex_);
  // `operation` is the short name passed first to Record, such as "AddRoute", without the
  // destination or metric.
  log_.FailNext(operation, times, std::move(message));
}

}  // namespace zelvane::platform::fake
