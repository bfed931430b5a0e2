#pragma once

#include <functional>
#include <optional>
#include <string>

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
};

}  // namespace zelvane::engine
