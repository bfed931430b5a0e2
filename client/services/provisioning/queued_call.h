#pragma once

// Runs `call` from the event loop, never inside the caller's own call, and not at all when
// `context` is destroyed first: how every provisioning operation hands back a result it already
// has.

#include <utility>

#include <QObject>

namespace zelvane::client {

template <typename F>
void queueCall(QObject* context, F call) {
  QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

}  // namespace zelvane::client
