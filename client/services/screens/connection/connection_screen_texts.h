#pragma once

// The connection screen's rules of presentation, as pure functions a table test checks: the
// status line, the connect button's look and accessible name, the latency badge, the rates, the
// connection timer and the server chooser's order. Texts in English or Chinese by `english`.

#include <QList>
#include <QString>

#include "models/connection_status.h"
#include "models/server.h"

namespace zelvane::client::connection_screen {

// The status line's text ("Connected", "Not Connected", ...).
QString statusText(ConnectionStatus status, bool english);
// The status line's icon: "warning", "check" or "" (none).
QString statusIcon(ConnectionStatus status);
// The status line's colour ("#05683E" ...).
QString statusColor(ConnectionStatus status);
// The button face's gradient, top-left then bottom-right.
QString gradientStart(ConnectionStatus status);
QString gradientEnd(ConnectionStatus status);
// The connect button's accessible name: what a press does, or what it is doing while it turns.
QString buttonName(ConnectionStatus status, bool english);

// A latency of 1-99 ms green, 100-199 amber, 0 or less and 200 or more red.
QString latencyColor(int pingMs);
// "<n>ms" from 1 ms on, else "Unreachable" ("不可达").
QString latencyText(int pingMs, bool english);

// Bytes per second as bits per second: "992bps", "1.0kbps", "1.0Mbps", "1.0Gbps".
QString rateText(qint64 bytesPerSecond);
// Seconds as HH:MM:SS (hours grow beyond two digits); negative counts as 0.
QString elapsedText(qint64 seconds);

// The chooser's order: ascending latency, a negative latency as 9999, latency 0 last.
QList<Server> chooserOrder(QList<Server> servers);

}  // namespace zelvane::client::connection_screen
