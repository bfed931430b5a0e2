#!/usr/bin/python3
"""A stand-in for logind on a test's own system bus: owns org.freedesktop.login1 and, on each
SIGUSR1, emits PrepareForSleep(true) then PrepareForSleep(false) as logind does around a sleep.
Appends one JSON line to the record file: {"ready": true} once the name is owned, {"resumed": n}
after the n-th pair was sent.

  logind_standin.py <bus address> <record file>     (runs until terminated)
"""
import json
import signal
import sys

from gi.repository import Gio, GLib

address, record_path = sys.argv[1], sys.argv[2]
bus = Gio.DBusConnection.new_for_address_sync(
    address,
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
loop = GLib.MainLoop()
pairs = 0


def record(entry):
    with open(record_path, "a") as out:
        out.write(json.dumps(entry) + "\n")


def sleep_and_wake():
    global pairs
    for sleeping in (True, False):
        bus.emit_signal(None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                        GLib.Variant("(b)", (sleeping,)))
    bus.flush_sync(None)
    pairs += 1
    record({"resumed": pairs})
    return GLib.SOURCE_CONTINUE


def on_acquired(*_):
    record({"ready": True})


def on_lost(*_):
    record({"lost": True})
    loop.quit()


Gio.bus_own_name_on_connection(bus, "org.freedesktop.login1", Gio.BusNameOwnerFlags.NONE, on_acquired, on_lost)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, sleep_and_wake)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
loop.run()
