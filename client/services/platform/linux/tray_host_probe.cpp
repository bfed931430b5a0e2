/*
 * Asks two places whether a tray can take the icon now. The session bus is asked for a watcher
 * service first; only without one is the X server asked who owns the tray selection. No answer is
 * kept, so a result holds for the moment of the call, and a question that is sent waits for its
 * server's reply.
 */
#include "services/platform/linux/tray_host_probe.h"

#include <cstdlib>
#include <memory>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>

#include <xcb/xcb.h>

namespace zelvane::client {
namespace {

bool XEmbedTrayPresent() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return false;
  // The screen of $DISPLAY (":0.1" is screen 1), as the tray's selection name counts them.
  char* host = nullptr;
  int display = 0;
  int screen = 0;
  if (!xcb_parse_display(nullptr, &host, &display, &screen)) screen = 0;
  std::free(host);
  // With DISPLAY=":0.1" this gives "_NET_SYSTEM_TRAY_S1".
  const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
  // The 1 asks for the atom only if it already exists; a name nobody has interned gives
  // XCB_ATOM_NONE, and then there can be no owner. xcb replies are malloc'ed, hence std::free as
  // the deleter.
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.data()),
                            nullptr),
      &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr), &std::free);
  return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace

bool StatusNotifierWatcherPresent() {
  const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  return bus != nullptr && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

bool TrayHostPresent() { return StatusNotifierWatcherPresent() || XEmbedTrayPresent(); }

}  // namespace zelvane::client
