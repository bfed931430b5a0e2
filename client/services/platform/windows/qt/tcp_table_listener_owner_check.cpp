/*
 * Translates the judgement of LoopbackListenerTrust::Check into the interface's ListenerOwner. The
 * check runs within the call, on the caller's thread, and its result is not cached.
 */
#include "services/platform/windows/qt/tcp_table_listener_owner_check.h"

#include "services/platform/windows/loopback_listener_trust.h"
#include "services/platform/windows/qt/windows_text.h"

namespace zelvane::client {

ListenerOwner TcpTableListenerOwnerCheck::loopbackListenerOwner(quint16 port) const {
  const windows::LoopbackListenerTrust trust =
      windows::LoopbackListenerTrust::Check(port, windows::pathToUnit(expectedImage_));
  ListenerOwner owner;
  owner.error = windows::fromUnit(trust.reason);
  switch (trust.verdict) {
    case windows::LoopbackListenerTrust::Verdict::Backend:
      owner.verdict = ListenerOwner::Verdict::System;
      break;
    case windows::LoopbackListenerTrust::Verdict::Other:
      owner.verdict = ListenerOwner::Verdict::OtherUser;
      break;
    case windows::LoopbackListenerTrust::Verdict::NoListener:
      owner.verdict = ListenerOwner::Verdict::NoListener;
      break;
    case windows::LoopbackListenerTrust::Verdict::Unknown:
      // Kept apart from NoListener, so that a failed lookup is not taken for a port where nothing
      // listens.
      owner.verdict = ListenerOwner::Verdict::Unknown;
      break;
  }
  return owner;
}

}  // namespace zelvane::client
