#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/ip_network.h"
#include "platform/network_interface.h"

namespace zelvane::engine {

// What the engine needs of the server directory. The directory implements it; tests fake it.
class ServerDirectory {
 public:
  virtual ~ServerDirectory() = default;
  // The gateway's address from the directory's cache, resolved and cached on a miss; empty when
  // it cannot be resolved.
  virtual std::string ResolveServerIP(const std::string& host) = 0;
  // The physical interface found by the directory's network monitor, if any.
  virtual std::optional<platform::PhysicalInterfaceInfo> PhysicalInterface() = 0;
  // Called on the directory's task when the physical network changes.
  virtual void AddNetworkChangeCallback(std::function<void()> callback) = 0;
  // A route on the physical interface (metric 5) for a network that must bypass the tunnel.
  // Adding one that exists and removing one that is missing succeed.
  virtual common::Error AddExclusiveRoute(const common::IpNetwork& destination, const common::IpAddress& gateway) = 0;
  virtual common::Error RemoveExclusiveRoute(const common::IpNetwork& destination, const common::IpAddress& gateway) = 0;
};

}  // namespace zelvane::engine
