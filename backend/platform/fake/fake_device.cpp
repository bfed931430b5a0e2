#include "fake/fake_device.h"

#include <algorithm>
#include <cstring>

namespace zelvane::platform::fake {

FakeDevice::FakeDevice(std::string name, int mtu) : name_(std::move(name)), mtu_(mtu) {}

common::Error FakeDevice::Start() {
  std::lock_guard lock(mutex_);
  if (auto error = log_.Record("Start", "Start")) return error;
  up_ = true;
  return common::Error();
}

common::Error FakeDevice::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (auto error = log_.Record("Stop", "Stop")) return error;
    up_ = false;
    addresses_.clear();
    routes_.clear();
    blocking_.clear();
    dns_.clear();
  }
  changed_.notify_all();
  return common::Error();
}

bool FakeDevice::IsUp() const {
  std::lock_guard lock(mutex_);
  return up_;
}

common::Result<std::size_t> FakeDevice::Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return !up_ || !from_host_.empty(); });
  if (!up_) return common::MakeError("device is not up");
  if (from_host_.empty()) return std::size_t{0};
  std::vector<std::uint8_t> packet = std::move(from_host_.front());
  from_host_.pop_front();
  const std::size_t size = std::min(packet.size(), buffer.size());
  std::memcpy(buffer.data(), packet.data(), size);
  return size;
}

common::Result<std::size_t> FakeDevice::Write(std::span<const std::uint8_t> packet) {
  {
    std::lock_guard lock(mutex_);
    if (!up_) return common::MakeError("device is not up");
    if (auto failure = log_.PendingFailure("Write")) return failure;
    held_.emplace_back(packet.begin(), packet.end());
  }
  return packet.size();
}

common::Error FakeDevice::FlushWrites() {
  {
    std::lock_guard lock(mutex_);
    to_host_.insert(to_host_.end(), std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
    held_.clear();
  }
  changed_.notify_all();
  return common::Error();
}

std::string FakeDevice::Name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

int FakeDevice::MTU() const {
  std::lock_guard lock(mutex_);
  return mtu_;
}

std::vector<IpNetwork> FakeDevice::Addresses() const {
  std::lock_guard lock(mutex_);
  return addresses_;
}

common::Error FakeDevice::Configure(const DeviceConfig& config) {
  std::lock_guard lock(mutex_);
  std::string call = "Configure mtu " + std::to_string(config.mtu);
  for (const auto& address : config.addresses) call += " " + address.ToString();
  if (auto error = log_.Record("Configure", call)) return error;
  if (!config.name.empty()) name_ = config.name;
  if (config.mtu > 0) mtu_ = config.mtu;
  if (!config.addresses.empty()) addresses_ = config.addresses;
  return common::Error();
}

common::Error FakeDevice::SetAddresses(const std::vector<IpNetwork>& addresses) {
  std::lock_guard lock(mutex_);
  if (auto error = log_.Record("SetAddresses", "SetAddresses")) return error;
  addresses_ = addresses;
  return common::Error();
}

common::Error FakeDevice::SetMTU(int mtu) {
  std::lock_guard lock(mutex_);
  if (auto error = log_.Record("SetMTU", "SetMTU " + std::to_string(mtu))) return error;
  mtu_ = mtu;
  return common::Error();
}

common::Error FakeDevice::AddRoute(const IpNetwork& destination, const IpAddress& gateway, std::uint32_t metric) {
  std::lock_guard lock(mutex_);
  const std::string call =
      "AddRoute " + destination.ToString() + " via " + gateway.to_string() + " metric " + std::to_string(metric);
  if (auto error = log_.Record("AddRoute", call)) return error;
  routes_.insert(FakeRoute{destination, gateway, metric});
  return common::Error();
}

common::Error FakeDevice::DeleteRoute(const IpNetwork& destination, const std::optional<IpAddress>& gateway) {
  std::lock_guard lock(mutex_);
  const std::string call = "DeleteRoute " + destination.ToString() + (gateway ? " via " + gateway->to_string() : "");
  if (auto error = log_.Record("DeleteRoute", call)) return error;
  std::erase_if(routes_, [&](const FakeRoute& route) {
    return route.destination == destination && (!gateway || route.gateway == *gateway);
  });
  return common::Error();
}

common::Error FakeDevice::AddBlockingRoute(const IpNetwork& destination) {
  std::lock_guard lock(mutex_);
  if (auto error = log_.Record("AddBlockingRoute", "AddBlockingRoute " + destination.ToString())) return error;
  blocking_.insert(destination.ToString());
  return common::Error();
}

common::Error FakeDevice::DeleteBlockingRoute(const IpNetwork& destination) {
  std::lock_guard lock(mutex_);
  if (auto error = log_.Record("DeleteBlockingRoute", "DeleteBlockingRoute " + destination.ToString())) return error;
  blocking_.erase(destination.ToString());
  return common::Error();
}

std::set<std::string> FakeDevice::BlockingRoutes() const {
  std::lock_guard lock(mutex_);
  return blocking_;
}

common::Error FakeDevice::SetDNS(const std::vector<IpAddress>& servers) {
  std::lock_guard lock(mutex_);
  std::string call = "SetDNS";
  for (const auto& server : servers) call += " " + server.to_string();
  if (auto error = log_.Record("SetDNS", call)) return error;
  dns_ = servers;
  return common::Error();
}

common::Error FakeDevice::SetDefaultGateway(const IpAddress& gateway) {
  std::lock_guard lock(mutex_);
  return log_.Record("SetDefaultGateway", "SetDefaultGateway " + gateway.to_string());
}

common::Error FakeDevice::FlushConfiguration() {
  std::lock_guard lock(mutex_);
  if (auto error = log_.Record("FlushConfiguration", "FlushConfiguration")) return error;
  addresses_.clear();
  routes_.clear();
  dns_.clear();
  return common::Error();
}

void FakeDevice::InjectFromHost(std::vector<std::uint8_t> packet) {
  {
    std::lock_guard lock(mutex_);
    from_host_.push_back(std::move(packet));
  }
  changed_.notify_all();
}

std::vector<std::vector<std::uint8_t>> FakeDevice::WaitForWritten(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return to_host_.size() >= count; });
  return to_host_;
}

std::vector<std::vector<std::uint8_t>> FakeDevice::Written() const {
  std::lock_guard lock(mutex_);
  return to_host_;
}

std::set<FakeRoute> FakeDevice::Routes() const {
  std::lock_guard lock(mutex_);
  return routes_;
}

std::vector<IpAddress> FakeDevice::DNS() const {
  std::lock_guard lock(mutex_);
  return dns_;
}

std::vector<std::string> FakeDevice::Calls() const {
  std::lock_guard lock(mutex_);
  return log_.Calls();
}

void FakeDevice::FailNext(const std::string& operation, int times, std::string message) {
  std::lock_guard lock(mutex_);
  log_.FailNext(operation, times, std::move(message));
}

bool FakeDevice::IsClean() const {
  std::lock_guard lock(mutex_);
  return addresses_.empty() && routes_.empty() && blocking_.empty() && dns_.empty();
}

}  // namespace zelvane::platform::fake
