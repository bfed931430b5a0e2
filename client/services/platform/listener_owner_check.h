#pragma once

// Who answers on a loopback port. Any local user may listen on a free port, so before the UI
// trusts the local API (its readiness, a login, a connect) it asks the kernel who owns the
// listening socket that would take a connection to 127.0.0.1:<port>. Only the system's (root's)
// is the backend. Linux: the kernel's socket diagnostics, or /proc/net/tcp[6].

#include <QString>
#include <QtGlobal>

namespace zelvane::client {

struct ListenerOwner {
  enum class Verdict {
    System,      // every listener that could take the connection is root's
    OtherUser,   // one of them belongs to `uid`
    NoListener,  // nothing listens there
    Unknown,     // the kernel's tables could not be read: see `error`
  };
  Verdict verdict = Verdict::Unknown;
  quint32 uid = 0;
  QString error;
};

class ListenerOwnerCheck {
 public:
  virtual ~ListenerOwnerCheck() = default;

  // Looks at every TCP listener that could take a connection to 127.0.0.1:`port`: bound to
  // 127.0.0.1 or to the wildcard address, IPv4 or dual-stack IPv6. Synchronous and quick (one
  // kernel query); any thread.
  virtual ListenerOwner loopbackListenerOwner(quint16 port) const = 0;
};

}  // namespace zelvane::client
