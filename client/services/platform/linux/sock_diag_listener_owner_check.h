#pragma once

// Linux: the owners of the TCP listeners on a port, from the kernel's socket diagnostics (a
// netlink dump of the LISTEN sockets of each family, which also says of each IPv6 socket whether
// it is IPv6-only), or from /proc/net/tcp and /proc/net/tcp6 where netlink is not available (an IPv6
// wildcard listener then counts whether or not it is IPv6-only).

#include "services/platform/listener_owner_check.h"

namespace zelvane::client {

class SockDiagListenerOwnerCheck final : public ListenerOwnerCheck {
 public:
  enum class Source { DiagnosticsThenTables, TablesOnly };

  explicit SockDiagListenerOwnerCheck(Source source = Source::DiagnosticsThenTables) : source_(source) {}

  ListenerOwner loopbackListenerOwner(quint16 port) const override;

 private:
  Source source_;
};

}  // namespace zelvane::client
