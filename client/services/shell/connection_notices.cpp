/*
 * Turns each change of the connection's status into the notice to show, if any, and words it in
 * English or Chinese. The rules and the text lookup are separate steps, so the caller can judge a
 * change first and ask for words only when there is something to say. The rules carry one
 * remembered bit, lost_, from a drop to the comeback that follows it.
 */
#include "services/shell/connection_notices.h"

namespace zelvane::client {

ConnectionNotices::Notice ConnectionNotices::statusChanged(ConnectionStatus previous, ConnectionStatus current,
                                                           Cause cause, bool enabled) {
  // The rules run before the setting is looked at, because they also update lost_.
  const Notice notice = decide(previous, current, cause);
  return enabled ? notice : Notice::None;
}

ConnectionNotices::Notice ConnectionNotices::decide(ConnectionStatus previous, ConnectionStatus current, Cause cause) {
  if (previous == current) return Notice::None;
  // When both flags are set the reconnect procedure wins, so its own disconnect is not taken for
  // the user's.
  const bool byTheUser = cause.userDisconnecting && !cause.reconnecting;
  if (current == ConnectionStatus::Connected) {
    // Back from disconnecting: a disconnect that failed, the tunnel never went down.
    if (previous == ConnectionStatus::Disconnecting) return Notice::None;
    // Connected to Error sets lost_; Error to Connecting says nothing; Connecting to Connected
    // then finds lost_ and gives Reconnected.
    const bool comeback = lost_ || cause.reconnecting;
    lost_ = false;
    return comeback ? Notice::Reconnected : Notice::Connected;
  }
  if (byTheUser && (current == ConnectionStatus::Disconnecting || current == ConnectionStatus::Disconnected)) {
    lost_ = false;
    return Notice::None;
  }
  // Only leaving Connected can be a loss: a first attempt that goes from Connecting to Error stays
  // silent here.
  if (previous != ConnectionStatus::Connected) return Notice::None;
  const bool dropped = current == ConnectionStatus::Error || current == ConnectionStatus::Disconnected ||
                       (current == ConnectionStatus::Disconnecting && cause.reconnecting);
  if (!dropped) return Notice::None;
  lost_ = true;
  return Notice::Lost;
}

QString ConnectionNotices::text(Notice notice, const QString& server, bool english) {
  switch (notice) {
    case Notice::Connected:
      if (server.isEmpty()) return english ? QStringLiteral("Connected") : QStringLiteral("已连接");
      return english ? QStringLiteral("Connected to %1").arg(server) : QStringLiteral("已连接到 %1").arg(server);
    case Notice::Lost:
      return english ? QStringLiteral("Connection lost, reconnecting…") : QStringLiteral("连接已断开，正在重新连接…");
    case Notice::Reconnected:
      return english ? QStringLiteral("Reconnected") : QStringLiteral("已重新连接");
    case Notice::None:
      break;
  }
  return {};
}

}  // namespace zelvane::client
