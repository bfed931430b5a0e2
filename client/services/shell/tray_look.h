#pragma once

// What the tray icon shows of the connection, as pure functions a table test checks: one of four
// looks per status, its tooltip ("Ovex – Connected", "Ovex – 已连接", the connection screen's
// status texts) and the icon of a look, drawn from the app's shield: in colour only while
// connected, greyed otherwise, with a coloured dot in the lower right corner (none while
// disconnected), so the state reads at a glance even at 16 px.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

#include "models/connection_status.h"

namespace zelvane::client::tray_look {

enum class Look { Disconnected, Busy, Connected, Error };

// Connecting and disconnecting are both Busy.
Look lookOf(ConnectionStatus status);
QString toolTip(ConnectionStatus status, bool english);
// The dot's colour; invalid (no dot) for Disconnected.
QColor badgeColor(Look look);
// The shield in colour (Connected) or in grey.
bool colouredShield(Look look);

// `shield` drawn at `size` x `size` in `look`. Null when the shield has no picture.
QImage render(const QIcon& shield, Look look, int size);
// The look at the sizes trays ask for (16 to 64 px).
QIcon icon(const QIcon& shield, Look look);

}  // namespace zelvane::client::tray_look
