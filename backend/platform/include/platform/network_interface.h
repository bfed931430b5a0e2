#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/ip_network.h"
#include "common/logger.h"

namespace zelvane::platform {

using common::IpAddress;
using common::IpNetwork;

// The IP configuration of one host interface (the adapter, or the physical interface for routes
// that must bypass the tunnel). Adding what exists and deleting what is missing succeed.
class NetworkInterface {
 public:
  virtual ~NetworkInterface() = default;

  virtual common::Error AddIPAddress(const IpNetwork& address) = 0;
  virtual common::Error DeleteIPAddress(const IpNetwork& address) = 0;
  // `next_hop` may be the unspecified address (a route on the link).
  virtual common::Error AddRoute(const IpNetwork& destination, const IpAddress& next_hop, std::uint32_t metric) = 0;
  virtual common::Error DeleteRoute(const IpNetwork& destination, const IpAddress& next_hop) = 0;
  // A route that takes `destination` from every other interface and delivers nothing, for a family
  // the tunnel does not carry: its traffic is refused instead of leaving by the physical network.
  // Linux: an unreachable route (senders fail at once; a host without IPv6 needs none and
  // succeeds); Windows: a route into this interface without next hop, where it is dropped.
  virtual common::Error AddBlockingRoute(const IpNetwork& destination) = 0;
  virtual common::Error DeleteBlockingRoute(const IpNetwork& destination) = 0;
  virtual common::Error SetDNS(const std::vector<IpAddress>& servers) = 0;
  virtual common::Error FlushIPAddresses() = 0;
  virtual common::Error FlushRoutes() = 0;
  virtual common::Error FlushDNS() = 0;
  virtual std::string Name() const = 0;
  // The interface's system identifier (the LUID on Windows, the index on Linux).
  virtual std::uint64_t LUID() const = 0;
  virtual bool IsValid() const = 0;
};

// The failures that adding and deleting tolerate, told by their text on every OS ("already exists",
// "The object already exists"; "not found", "Element not found", "The system cannot find ...").
inline bool IsAlreadyExists(const common::Error& error) {
  return error && error.Text().find("already exists") != std::string::npos;
}
inline bool IsNotFound(const common::Error& error) {
  if (!error) return false;
  const std::string text = error.Text();
  return text.find("not found") != std::string::npos || text.find("The system cannot find") != std::string::npos;
}

// The physical interface that carries the best default route.
struct PhysicalInterfaceInfo {
  std::string name;
  int index = 0;
  std::uint64_t luid = 0;
  IpAddress gateway;
  IpAddress local_ip;
};

// True for names of this system's own adapters (and those of its kin), which never count as
// physical: the lower-cased name contains "korbinetun", "zelvanetun", "quellix" or "zelvane".
inline bool IsOwnAdapterName(std::string name) {
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* marker : {"korbinetun", "zelvanetun", "quellix", "zelvane"}) {
    if (name.find(marker) != std::string::npos) return true;
  }
  return false;
}

// The interface with system identifier `luid`; `name` is for the log. Nothing is checked.
std::shared_ptr<NetworkInterface> NewNetworkInterface(std::uint64_t luid, std::string name, const common::LoggerPtr& log);

// The physical interface that carries the host's best default route, read from the host now.
// Fails with "no suitable default route found via API" when there is none.
common::Result<PhysicalInterfaceInfo> GetPhysicalInterfaceInfo(const common::LoggerPtr& log);

}  // namespace zelvane::platform
