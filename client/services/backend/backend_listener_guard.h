#pragma once

// Refuses a local API that is not the system's. Any local user can listen on a free loopback
// port; a program of that user answering on the API port would be handed the password at login.
// So whoever is about to trust the API (the readiness wait, the API client before login and
// connect) asks this guard first. A refusal is an ApiException with code kUntrustedBackendCode
// and type "untrusted_backend" (texts for the user in English and Chinese), logged here at error
// level under the caller's module, with the uid of the listener's owner. UI thread.

#include <optional>

#include <QString>

#include "core/errors/api_exception.h"
#include "core/log.h"
#include "services/platform/listener_owner_check.h"

namespace zelvane::client {

class BackendListenerGuard {
 public:
  static constexpr int kUntrustedBackendCode = 1016;

  BackendListenerGuard(Log& log, const ListenerOwnerCheck& check, quint16 port);

  quint16 port() const { return port_; }
  // Asks who listens now. None when it is the system's; else the failure to report, which
  // includes nobody listening and tables that cannot be read.
  std::optional<ApiException> verify(const QString& module) const;
  // The same for an answer the caller has already asked for.
  std::optional<ApiException> refusalFor(const ListenerOwner& owner, const QString& module) const;
  ListenerOwner owner() const { return check_.loopbackListenerOwner(port_); }

 private:
  Log& log_;
  const ListenerOwnerCheck& check_;
  quint16 port_;
};

}  // namespace zelvane::client
