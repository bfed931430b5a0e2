/*
 * Maps the verdict on who holds the API port to either no failure or a logged ApiException.
 * verify() looks the owner up afresh and hands it to refusalFor(), so both entry points give the
 * same texts.
 */
#include "services/backend/backend_listener_guard.h"

namespace zelvane::client {

BackendListenerGuard::BackendListenerGuard(Log& log, const ListenerOwnerCheck& check, quint16 port)
    : log_(log), check_(check), port_(port) {}

std::optional<ApiException> BackendListenerGuard::verify(const QString& module) const {
  return refusalFor(owner(), module);
}

std::optional<ApiException> BackendListenerGuard::refusalFor(const ListenerOwner& owner, const QString& module) const {
  const QString port = QString::number(port_);
  QString message;
  // Only System returns early; the other verdicts fill in message and share the logging below, so
  // an undecided lookup refuses too.
  switch (owner.verdict) {
    case ListenerOwner::Verdict::System:
      return std::nullopt;
    case ListenerOwner::Verdict::OtherUser:
      message = QStringLiteral("Local API port %1 is held by uid %2, not by the system").arg(port).arg(owner.uid);
      break;
    case ListenerOwner::Verdict::NoListener:
      message = QStringLiteral("Nothing listens on local API port %1").arg(port);
      break;
    case ListenerOwner::Verdict::Unknown:
      // One arg() call with both texts keeps a "%1" inside owner.error from being taken as a
      // placeholder.
      message = QStringLiteral("Cannot tell who holds local API port %1: %2").arg(port, owner.error);
      break;
  }
  log_.error(module, QStringLiteral("Refusing the local API: ") + message);
  return ApiException(kUntrustedBackendCode, QStringLiteral("untrusted_backend"), message);
}

}  // namespace zelvane::client
