#pragma once

// Who answers on a loopback port, on Windows: the owners of the LISTEN sockets that would take a
// connection to 127.0.0.1:<port> (the TCP tables), trusted only when each is the installed
// backend's image (zelvane-service.exe beside the UI) running elevated. Another program, or the
// backend unelevated, is OtherUser (the reason in `error`; Windows names no uid).

#include "services/platform/listener_owner_check.h"

namespace zelvane::client {

class TcpTableListenerOwnerCheck final : public ListenerOwnerCheck {
 public:
  // `expectedImage`: the installed backend's absolute path.
  explicit TcpTableListenerOwnerCheck(QString expectedImage) : expectedImage_(std::move(expectedImage)) {}
  ListenerOwner loopbackListenerOwner(quint16 port) const override;

 private:
  QString expectedImage_;
};

}  // namespace zelvane::client
