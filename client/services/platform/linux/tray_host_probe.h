#pragma once

// Whether a tray can show the client's icon now: a StatusNotifierItem host
// ("org.kde.StatusNotifierWatcher" on the session bus) or, on X11, an XEmbed tray (the owner of
// the _NET_SYSTEM_TRAY_S<screen> selection).
//
// This is asked instead of QSystemTrayIcon::isSystemTrayAvailable(): Qt 6.4 decides once per
// process whether it uses the D-Bus tray, at its first tray question, so asking it while no
// watcher runs would keep the icon out of a panel that starts later. UI thread.

namespace zelvane::client {

bool StatusNotifierWatcherPresent();
bool TrayHostPresent();

}  // namespace zelvane::client
