/*
 * Owns the single TUN device and guards its lifetime with one mutex. Initialize must come first,
 * then CreateDevice makes the device through the factory, and the device operations fetch it
 * through Require and forward to it. Shutdown closes the device and returns the object to its
 * uninitialized state, from which Initialize can start it again.
 */
#include "engine/tun_subsystem.h"

#include "common/detailed_error.h"

namespace zelvane::engine {
namespace {

using common::ErrorCode;

common::Error Failure(ErrorCode code, const char* operation, const char* message) {
  return common::NewWithCodeIn(code, "tun", operation, message);
}
// StartDevice and ConfigureDevice pass the device's result here without testing it, so a
// successful result comes through as well.
common::Error Wrapped(ErrorCode code, common::Error cause, const char* operation, const char* message) {
  return common::WrapWithCodeIn(code, std::move(cause), "tun", operation, message);
}

}  // namespace

TunSubsystem::TunSubsystem(DeviceFactory factory) : factory_(std::move(factory)) {}

void TunSubsystem::Initialize(const common::LoggerPtr& log) {
  std::lock_guard lock(mutex_);
  // Repeated calls keep the first logger until Shutdown clears the flag.
  if (initialized_) return;
  log_ = log->WithModule("tun-manager");
  log_->Info("Initializing TUN subsystem");
  initialized_ = true;
}

common::Result<std::shared_ptr<platform::Device>> TunSubsystem::CreateDevice() {
  std::lock_guard lock(mutex_);
  if (!initialized_) {
    return Failure(ErrorCode::TunnelDeviceError, "create", "TUN subsystem not initialized");
  }
  // Later callers share the device made first, and the factory is not run again.
  if (device_) return device_;
  // The factory runs with mutex_ held, so concurrent callers cannot make two devices; it must not
  // call back into this object, or it would deadlock.
  auto made = factory_();
  if (!made) {
    // device_ stays empty on failure, so the next call tries the factory again.
    return Wrapped(ErrorCode::TunnelDeviceError, made.GetError(), "create", "failed to create TUN device");
  }
  device_ = *made;
  return device_;
}

// The returned pointer keeps the object alive even after Shutdown drops its own reference, though
// the device may be closed by then.
std::shared_ptr<platform::Device> TunSubsystem::CurrentDevice() const {
  std::lock_guard lock(mutex_);
  return device_;
}

// The lock is released before the caller uses the device, so device operations run outside mutex_
// and do not hold up other callers. The operation name ends up in the error.
common::Result<std::shared_ptr<platform::Device>> TunSubsystem::Require(const char* operation) const {
  auto device = CurrentDevice();
  if (!device) return Failure(ErrorCode::TunnelDeviceError, operation, "no TUN device available");
  return device;
}

common::Error TunSubsystem::StartDevice() {
  auto device = Require("start");
  if (!device) return device.GetError();
  return Wrapped(ErrorCode::TunnelError, (*device)->Start(), "start", "failed to start TUN device");
}

common::Error TunSubsystem::ConfigureDevice(const platform::DeviceConfig& config) {
  auto device = Require("configure");
  if (!device) return device.GetError();
  return Wrapped(ErrorCode::TunnelConfigFailed, (*device)->Configure(config), "configure",
                 "failed to configure TUN device");
}

common::Error TunSubsystem::AddDeviceRoute(const common::IpNetwork& destination, const common::IpAddress& gateway,
                                           std::uint32_t metric) {
  auto device = Require("add_route");
  if (!device) return device.GetError();
  // Route, DNS and flush errors go back as the device reported them, without the code that start
  // and configure add.
  return (*device)->AddRoute(destination, gateway, metric);
}

common::Error TunSubsystem::DeleteDeviceRoute(const common::IpNetwork& destination,
                                              const std::optional<common::IpAddress>& gateway) {
  auto device = Require("delete_route");
  if (!device) return device.GetError();
  return (*device)->DeleteRoute(destination, gateway);
}

common::Error TunSubsystem::AddDeviceBlockingRoute(const common::IpNetwork& destination) {
  auto device = Require("add_blocking_route");
  if (!device) return device.GetError();
  return (*device)->AddBlockingRoute(destination);
}

common::Error TunSubsystem::DeleteDeviceBlockingRoute(const common::IpNetwork& destination) {
  auto device = Require("delete_blocking_route");
  if (!device) return device.GetError();
  return (*device)->DeleteBlockingRoute(destination);
}

common::Error TunSubsystem::SetDeviceDNS(const std::vector<common::IpAddress>& servers) {
  auto device = Require("set_dns");
  if (!device) return device.GetError();
  return (*device)->SetDNS(servers);
}

common::Error TunSubsystem::FlushDeviceConfiguration() {
  auto device = Require("flush");
  if (!device) return device.GetError();
  return (*device)->FlushConfiguration();
}

common::Error TunSubsystem::Shutdown() {
  std::lock_guard lock(mutex_);
  // Shutting down twice, or before Initialize, counts as success.
  if (!initialized_) return common::Error();
  if (device_) {
    if (common::Error error = device_->Close()) {
      // Returning here leaves both the device and the initialized flag in place, so Shutdown can
      // be called again to retry the close.
      return Wrapped(ErrorCode::TunnelCloseFailed, error, "shutdown", "failed to close TUN device during shutdown");
    }
  }
  device_.reset();
  // From here CreateDevice fails until Initialize is called again.
  initialized_ = false;
  return common::Error();
}

}  // namespace zelvane::engine
