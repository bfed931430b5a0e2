#include "common/adapter_device.h"

#include <algorithm>
#include <mutex>

namespace zelvane::platform {
namespace {

using common::Any;
using common::Error;
using common::Field;
using common::String;

const IpAddress kUnspecified = IpAddress(boost::asio::ip::address_v4());

}  // namespace

AdapterDevice::AdapterDevice(std::string name, int mtu, common::LoggerPtr log, std::filesystem::path blocking_note)
    : name_(std::move(name)), mtu_(mtu), log_(std::move(log)), blocking_note_(std::move(blocking_note)) {}

std::string AdapterDevice::Name() const {
  std::shared_lock lock(lock_);
  return name_;
}

int AdapterDevice::MTU() const {
  std::shared_lock lock(lock_);
  return mtu_;
}

std::vector<IpNetwork> AdapterDevice::Addresses() const {
  std::shared_lock lock(lock_);
  return addresses_;
}

bool AdapterDevice::IsUp() const {
  std::shared_lock lock(lock_);
  return up_;
}

Error AdapterDevice::Fail(const std::string& message, const Error& cause) {
  Error error = cause ? common::WrapError(message, cause) : common::MakeError(message);
  log_->Error(message, Field{"error", error});
  return error;
}

Error AdapterDevice::Configure(const DeviceConfig& config) {
  std::unique_lock lock(lock_);
  if (!config.name.empty() && config.name != name_) name_ = config.name;
  if (config.mtu > 0 && config.mtu != mtu_) {
    if (up_) {
      if (Error error = ApplyMtu(config.mtu)) return Fail("failed to set MTU", error);
    }
    mtu_ = config.mtu;
  }
  if (!config.addresses.empty()) {
    if (Error error = SetAddressesLocked(config.addresses)) return Fail("failed to set IP addresses", error);
  }
  return Error();
}

Error AdapterDevice::SetAddresses(const std::vector<IpNetwork>& addresses) {
  std::unique_lock lock(lock_);
  return SetAddressesLocked(addresses);
}

Error AdapterDevice::SetAddressesLocked(const std::vector<IpNetwork>& addresses) {
  if (interface_ && !addresses_.empty()) {
    if (Error error = interface_->FlushIPAddresses()) {
      log_->Warn("Failed to flush IP addresses", Field{"error", error});
      for (const auto& old : addresses_) (void)interface_->DeleteIPAddress(old);
    }
  }
  if (interface_) {
    for (const auto& address : addresses) {
      if (Error error = interface_->AddIPAddress(address)) {
        if (IsAlreadyExists(error)) {
          log_->Info("IP address already exists, continuing", String("address", address.ToString()));
          continue;
        }
        return Fail("failed to add IP address", error);
      }
    }
  }
  addresses_ = addresses;
  return Error();
}

Error AdapterDevice::SetMTU(int mtu) {
  if (mtu <= 0) return common::MakeError("invalid MTU: " + std::to_string(mtu));
  return Configure({.mtu = mtu});
}

Error AdapterDevice::AddRoute(const IpNetwork& destination, const IpAddress& gateway, std::uint32_t metric) {
  std::shared_lock lock(lock_);
  if (!up_ || !interface_) return Fail("device is not up");
  if (Error error = interface_->AddRoute(destination, gateway, metric)) {
    if (IsAlreadyExists(error)) {
      log_->Info("Route already exists, continuing", String("destination", destination.ToString()));
      return Error();
    }
    return Fail("failed to add route", error);
  }
  return Error();
}

Error AdapterDevice::DeleteRoute(const IpNetwork& destination, const std::optional<IpAddress>& gateway) {
  std::shared_lock lock(lock_);
  if (!up_) return Fail("device is not up");
  if (!interface_) return Fail("network interface not available");
  Error error = interface_->DeleteRoute(destination, gateway.value_or(kUnspecified));
  if (error && gateway && !gateway->is_unspecified()) {
    log_->Warn("Failed to delete route with specified gateway, trying with empty gateway",
               String("destination", destination.ToString()), Field{"error", error});
    error = interface_->DeleteRoute(destination, kUnspecified);
  }
  return error ? Fail("failed to delete route", error) : Error();
}

Error AdapterDevice::AddBlockingRoute(const IpNetwork& destination) {
  std::unique_lock lock(lock_);
  if (!up_ || !interface_) return Fail("device is not up");
  const BlockingRouteNote::Entry entry{interface_->LUID(), destination};
  if (Error error = blocking_note_.Add(entry)) return Fail("failed to note the blocking route", error);
  if (Error error = interface_->AddBlockingRoute(destination)) {
    if (std::find(blocking_.begin(), blocking_.end(), destination) == blocking_.end()) (void)blocking_note_.Remove(entry);
    return Fail("failed to add blocking route", error);
  }
  if (std::find(blocking_.begin(), blocking_.end(), destination) == blocking_.end()) blocking_.push_back(destination);
  return Error();
}

Error AdapterDevice::DeleteBlockingRoute(const IpNetwork& destination) {
  std::unique_lock lock(lock_);
  if (!up_ || !interface_) return Fail("device is not up");
  return DeleteBlockingRouteLocked(destination);
}

Error AdapterDevice::DeleteBlockingRouteLocked(const IpNetwork& destination) {
  if (Error error = interface_->DeleteBlockingRoute(destination)) return Fail("failed to delete blocking route", error);
  std::erase(blocking_, destination);
  if (Error error = blocking_note_.Remove({interface_->LUID(), destination})) {
    log_->Warn("Failed to update the blocking route note", Field{"error", error});
  }
  return Error();
}

Error AdapterDevice::SetDNS(const std::vector<IpAddress>& servers) {
  std::shared_lock lock(lock_);
  if (!up_) return Fail("device is not up");
  if (!interface_) return Fail("network interface not available");
  // Clearing gives the host its own DNS back: the teardown that could not flush the adapter
  // relies on it, so a session never leaves the host asking the tunnel's servers.
  if (servers.empty()) {
    log_->Warn("No valid DNS servers to set; clearing the adapter's DNS");
    if (Error error = interface_->FlushDNS()) return Fail("failed to clear DNS servers", error);
    return Error();
  }
  if (Error error = interface_->SetDNS(servers)) return Fail("failed to set DNS servers", error);
  return Error();
}

Error AdapterDevice::SetDefaultGateway(const IpAddress& gateway) {
  return AddRoute(IpNetwork{kUnspecified, 0}, gateway, 0);
}

Error AdapterDevice::FlushConfiguration() {
  std::unique_lock lock(lock_);
  if (!up_) return Fail("device is not up");
  if (!interface_) return Fail("NetworkInterface not available for bulk flush operations");
  if (Error error = interface_->FlushIPAddresses()) return Fail("failed to flush IP addresses", error);
  if (Error error = interface_->FlushRoutes()) return Fail("failed to flush routes", error);
  if (Error error = interface_->FlushDNS()) return Fail("failed to flush DNS", error);
  addresses_.clear();
  return Error();
}

void AdapterDevice::ReleaseInterfaceLocked() {
  if (!interface_) return;
  for (const IpNetwork& destination : std::vector<IpNetwork>(blocking_)) (void)DeleteBlockingRouteLocked(destination);
  if (Error error = interface_->FlushIPAddresses()) log_->Warn("Failed to flush IP addresses during cleanup", Field{"error", error});
  if (Error error = interface_->FlushRoutes()) log_->Warn("Failed to flush routes during cleanup", Field{"error", error});
  if (Error error = interface_->FlushDNS()) log_->Warn("Failed to flush DNS during cleanup", Field{"error", error});
  interface_.reset();
}

}  // namespace zelvane::platform
