#pragma once

// Who rebuilds the tunnel when the backend asks for it (its "reconnect_required" event). The
// event client calls it; the reconnect service implements it.

#include <functional>

#include <QString>

namespace zelvane::client {

class ReconnectHandler {
 public:
  // `error`: empty on success, else what went wrong.
  using Done = std::function<void(bool success, const QString& error)>;

  virtual ~ReconnectHandler() = default;

  // Called on the UI thread for each event; `done` exactly once, from the event loop.
  virtual void handleReconnectRequired(const QString& reason, const QString& message, Done done) = 0;
};

}  // namespace zelvane::client
