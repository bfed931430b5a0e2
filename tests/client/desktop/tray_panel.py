"""A desktop panel's tray as the tests see it: tray_host.py on the desktop's session bus stands in
for the panel's StatusNotifierWatcher, and the registered item's menu is read with
com.canonical.dbusmenu GetLayout and clicked with Event(id, "clicked"), as a panel does."""
import json
import os
import tempfile
import time

from gi.repository import Gio, GLib

HERE = os.path.dirname(os.path.abspath(__file__))


def wait_for(predicate, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


class TrayHost:
    """tray_host.py in the desktop's session bus; the items that registered with it."""

    def __init__(self, desktop):
        self.record = tempfile.mktemp(prefix="zv-tray-", suffix=".jsonl")
        self.process = desktop._start(["/usr/bin/python3", os.path.join(HERE, "tray_host.py"), self.record])
        self.ready = wait_for(lambda: {"ready": True} in self.entries(), 10)

    def entries(self):
        if not os.path.exists(self.record):
            return []
        return [json.loads(line) for line in open(self.record) if line.strip()]

    def items(self):
        return [entry for entry in self.entries() if "service" in entry]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)
        if os.path.exists(self.record):
            os.remove(self.record)


class TrayMenu:
    """The registered item's menu over D-Bus, read and clicked as a panel does."""

    def __init__(self, item):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.service = item["service"]
        self.item_path = item["path"]
        self.menu_path = self.property("Menu")

    def property(self, name):
        reply = self.bus.call_sync(self.service, self.item_path, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None,
                                   Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def items(self):
        """[(id, label)] of the visible items, separators as (id, "-")."""
        reply = self.bus.call_sync(self.service, self.menu_path, "com.canonical.dbusmenu", "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
        _revision, (_root, _props, children) = reply.unpack()
        found = []
        for child in children:
            item_id, props, _ = child
            if not props.get("visible", True):
                continue
            found.append((item_id, "-" if props.get("type") == "separator" else props.get("label", "")))
        return found

    def labels(self):
        try:
            return [label for _, label in self.items()]
        except GLib.Error:
            return []

    def click(self, label):
        for item_id, text in self.items():
            if text == label:
                self.bus.call_sync(self.service, self.menu_path, "com.canonical.dbusmenu", "Event",
                                   GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)), None,
                                   Gio.DBusCallFlags.NONE, 5000, None)
                return True
        return False
