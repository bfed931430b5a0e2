#pragma once

// Who is on the other end of a local TCP connection, as the kernel knows it, and whether that
// user may command the backend.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace zelvane::platform {

struct TcpEndpoint {
  std::string address;  // numeric IPv4 or IPv6 text
  std::uint16_t port = 0;
};

// The user id owning the socket at the other end of an accepted loopback connection: the socket
// whose own address is `remote` and whose peer is `local` (both seen from our side). None when no
// such socket is found in this network namespace.
std::optional<std::uint32_t> LoopbackPeerUid(const TcpEndpoint& local, const TcpEndpoint& remote);

// The users allowed to command the backend: root, the users named at start, and the members of
// the named group (read at each check, so membership changes apply at once).
class CallerPolicy {
 public:
  CallerPolicy(std::vector<std::uint32_t> allowed_uids, std::string group_name);
  // From this process's environment: the user who started it through pkexec or sudo
  // (PKEXEC_UID / SUDO_UID) besides root, and the group "zelvane".
  static CallerPolicy FromEnvironment();

  bool Allows(std::uint32_t uid) const;
  // The peer's user when it is allowed; else an error naming who was refused.
  common::Result<std::uint32_t> CheckPeer(const TcpEndpoint& local, const TcpEndpoint& remote) const;

 private:
  std::vector<std::uint32_t> allowed_uids_;
  std::string group_name_;
};

}  // namespace zelvane::platform
