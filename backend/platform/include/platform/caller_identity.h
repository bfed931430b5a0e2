#pragma once

// Who is on the other end of a local TCP connection, as the OS knows it, and whether that user
// may command the backend.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/caller_verdict.h"
#include "common/error.h"
#include "common/user_id.h"

namespace zelvane::platform {

struct TcpEndpoint {
  std::string address;  // numeric IPv4 or IPv6 text
  std::uint16_t port = 0;
};

// The user owning the socket at the other end of an accepted loopback connection: the socket
// whose own address is `remote` and whose peer is `local` (both seen from our side). None unless
// that socket is connected and still open in a process (on Windows: has a readable owning
// process): a closed or closing socket names no one.
std::optional<common::UserId> LoopbackPeerUser(const TcpEndpoint& local, const TcpEndpoint& remote);

// The system's own account and the user this process runs as: their connections to the API are
// not capped per user.
std::vector<common::UserId> SystemAndServiceUsers();

// The users allowed to command the backend: the system's own account (root; SYSTEM), the users
// named at start, and the members of the named group (read at each check, so membership changes
// apply at once). On Windows an elevated caller (the Administrators group enabled in its token)
// is allowed too, as root is on Linux.
class CallerPolicy {
 public:
  CallerPolicy(std::vector<common::UserId> allowed_users, std::string group_name);
  // From this process's environment, besides the system's account and the group "zelvane": on
  // Linux the user who started it through pkexec or sudo (PKEXEC_UID / SUDO_UID); on Windows the
  // user it runs as (the UI starts it elevated under the signed-in user).
  static CallerPolicy FromEnvironment();

  // Whether `user` is named, or on Linux a member of the group by its account (Windows reads the
  // groups from the caller's token, in CheckPeer).
  bool Allows(const common::UserId& user) const;
  // The peer's user, and when it may not command the backend an error naming who was refused.
  common::CallerVerdict CheckPeer(const TcpEndpoint& local, const TcpEndpoint& remote) const;

 private:
  std::vector<common::UserId> allowed_users_;
  std::string group_name_;
};

}  // namespace zelvane::platform
