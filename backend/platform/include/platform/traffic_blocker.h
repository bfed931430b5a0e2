#pragma once

// Holds the host's traffic while a tunnel session is being rebuilt: everything the host sends is
// dropped except what the rebuild and the local machine need. The portable core decides when to
// block and when to let go; this interface only does it. One implementation per OS is chosen by
// the build (Linux: an nftables table of our own).

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/logger.h"

namespace zelvane::platform {

// A gateway the host may still reach while blocked: UDP to `port` at `address`. The address comes
// from the server list (outside input): implementations accept IP literals only and skip the rest.
struct GatewayEndpoint {
  std::string address;
  int port = 0;
  bool operator==(const GatewayEndpoint&) const = default;
};

// What passes while blocked, besides DHCP, loopback and the physical interface's own subnets
// (which the implementation reads from the host).
struct BlockExceptions {
  std::vector<GatewayEndpoint> gateways;
  std::string tunnel_interface;  // the adapter's name; empty: none
};

class TrafficBlocker {
 public:
  virtual ~TrafficBlocker() = default;
  // Puts the block in place, or replaces the one in place with these exceptions (one step: no
  // moment without a block). Called from whichever thread reports the session's end.
  virtual common::Error Block(const BlockExceptions& exceptions) = 0;
  // Removes the block; succeeds when there is none (so it also clears what a killed run left).
  virtual common::Error Unblock() = 0;
};

// This OS's blocker.
std::unique_ptr<TrafficBlocker> NewTrafficBlocker(const common::LoggerPtr& log);

}  // namespace zelvane::platform
