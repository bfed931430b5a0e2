#pragma once

// Which changes of the connection's status the tray announces as a desktop notification, and
// their texts: the tunnel came up ("Connected to <server>"), went down without the user asking
// ("Connection lost, reconnecting…"), came back after such a loss ("Reconnected"). Nothing for
// what the user did: a disconnect of theirs goes through disconnecting first (ConnectionManager
// runs it), a server switch through connecting. The reconnect procedure's own disconnect does
// too, so while it runs a drop into disconnecting counts as the loss. With the setting off,
// nothing is announced, but a loss is still remembered. Pure; UI thread.

#include <QString>

#include "models/connection_status.h"

namespace zelvane::client {

class ConnectionNotices {
 public:
  enum class Notice { None, Connected, Lost, Reconnected };

  // What the client knew when the status changed.
  struct Cause {
    bool userDisconnecting = false;  // the user's disconnect runs (ConnectionManager::isDisconnecting)
    bool reconnecting = false;       // the reconnect procedure runs (ReconnectService::isInProgress)
  };

  Notice statusChanged(ConnectionStatus previous, ConnectionStatus current, Cause cause, bool enabled);
  // A loss was announced and nothing has ended it yet (a comeback, a disconnect of the user's).
  bool lossPending() const { return lost_; }

  // The notification's text; `server` the current server's name (may be empty).
  static QString text(Notice notice, const QString& server, bool english);

 private:
  Notice decide(ConnectionStatus previous, ConnectionStatus current, Cause cause);

  bool lost_ = false;
};

}  // namespace zelvane::client
