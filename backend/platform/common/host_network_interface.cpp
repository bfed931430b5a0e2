#include "common/host_network_interface.h"

namespace zelvane::platform {
namespace {

using common::Any;
using common::Error;
using common::Field;
using common::String;

}  // namespace

Error HostNetworkInterface::AddIPAddress(const IpNetwork& address) {
  log_->Debug("Adding IP address", String("interface", name_), String("address", address.ToString()));
  if (Error error = ChangeAddress(address, true)) {
    return common::MakeError("failed to add IP address " + address.ToString() + ": " + error.Text());
  }
  log_->Info("IP address added", String("interface", name_), String("address", address.ToString()));
  return Error();
}

Error HostNetworkInterface::DeleteIPAddress(const IpNetwork& address) {
  log_->Debug("Removing IP address", String("interface", name_), String("address", address.ToString()));
  if (Error error = ChangeAddress(address, false)) {
    return common::MakeError("failed to remove IP address " + address.ToString() + ": " + error.Text());
  }
  log_->Info("IP address removed", String("interface", name_), String("address", address.ToString()));
  return Error();
}

Error HostNetworkInterface::AddRoute(const IpNetwork& destination, const IpAddress& next_hop, std::uint32_t metric) {
  const std::string route_text = destination.ToString(), hop_text = next_hop.to_string();
  log_->Debug("Adding route", String("interface", name_), String("destination", route_text), String("next_hop", hop_text),
              Any("metric", metric));
  if (Error error = ChangeRoute(destination, next_hop, metric)) {
    if (IsAlreadyExists(error)) {
      log_->Info("Route already exists, continuing", String("destination", route_text), String("next_hop", hop_text));
      return Error();
    }
    return common::MakeError("failed to add route " + route_text + " via " + hop_text + ": " + error.Text());
  }
  log_->Info("Successfully added route", String("interface", name_), String("destination", route_text),
             String("next_hop", hop_text), Any("metric", metric));
  return Error();
}

Error HostNetworkInterface::DeleteRoute(const IpNetwork& destination, const IpAddress& next_hop) {
  const std::string route_text = destination.ToString(), hop_text = next_hop.to_string();
  log_->Debug("Removing route", String("interface", name_), String("destination", route_text), String("next_hop", hop_text));
  if (Error error = ChangeRoute(destination, next_hop, std::nullopt)) {
    if (IsNotFound(error)) {
      log_->Info("Route not found, continuing", String("destination", route_text), String("next_hop", hop_text));
      return Error();
    }
    return common::MakeError("failed to remove route " + route_text + " via " + hop_text + ": " + error.Text());
  }
  log_->Info("Successfully removed route", String("interface", name_), String("destination", route_text),
             String("next_hop", hop_text));
  return Error();
}

Error HostNetworkInterface::AddBlockingRoute(const IpNetwork& destination) {
  const std::string route_text = destination.ToString();
  if (Error error = ChangeBlockingRoute(destination, true); error && !IsAlreadyExists(error)) {
    return common::MakeError("failed to add blocking route " + route_text + ": " + error.Text());
  }
  log_->Info("Blocking route in place", String("interface", name_), String("destination", route_text));
  return Error();
}

Error HostNetworkInterface::DeleteBlockingRoute(const IpNetwork& destination) {
  const std::string route_text = destination.ToString();
  if (Error error = ChangeBlockingRoute(destination, false); error && !IsNotFound(error)) {
    return common::MakeError("failed to remove blocking route " + route_text + ": " + error.Text());
  }
  log_->Info("Blocking route removed", String("interface", name_), String("destination", route_text));
  return Error();
}

Error HostNetworkInterface::FlushIPAddresses() {
  log_->Debug("Flushing IP addresses", String("interface", name_));
  if (Error error = FlushFamily(Family::kIPv4, true)) return common::WrapError("failed to flush IPv4 addresses", error);
  if (Error error = FlushFamily(Family::kIPv6, true)) {
    log_->Warn("Failed to flush IPv6 addresses", String("interface", name_), Field{"error", error});
  }
  log_->Info("IP addresses flushed", String("interface", name_));
  return Error();
}

Error HostNetworkInterface::FlushRoutes() {
  log_->Debug("Flushing routes", String("interface", name_));
  if (Error error = FlushFamily(Family::kIPv4, false)) return common::WrapError("failed to flush IPv4 routes", error);
  if (Error error = FlushFamily(Family::kIPv6, false)) {
    log_->Warn("Failed to flush IPv6 routes", String("interface", name_), Field{"error", error});
  }
  log_->Info("Routes flushed", String("interface", name_));
  return Error();
}

}  // namespace zelvane::platform
