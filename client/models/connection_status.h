#pragma once

// The connection's state as the whole UI shares it, and its name where JSON holds it.

#include <optional>

#include <QString>
#include <QStringView>

namespace zelvane::client {

enum class ConnectionStatus { Disconnected, Connecting, Connected, Disconnecting, Error };

// "disconnected", "connecting", "connected", "disconnecting", "error".
QString connectionStatusName(ConnectionStatus status);
// The status of a name above; none for any other text (the backend also says "unknown").
std::optional<ConnectionStatus> connectionStatusFromName(QStringView name);

}  // namespace zelvane::client
