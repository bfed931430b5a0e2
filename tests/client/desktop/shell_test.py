#!/usr/bin/python3
"""The application shell of the real zelvane_client in a real X window: the tray icon and its
menu as a panel sees them (tray_host.py stands in for the panel's StatusNotifierWatcher; the menu
is read with com.canonical.dbusmenu GetLayout and clicked with Event(id, "clicked")), closing to
the tray, the second start, "Exit App", a desktop without a tray, and a start with --minimized (as the
auto-start entry starts the client) with and without a tray.

  shell_test.py <zelvane_client> <artefact folder>   (exit 0: passed, 1: failed)

Keeps pictures of the window in the artefact folder (shell-window-en.png, shell-window-zh.png).
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402
from tray_panel import TrayHost, TrayMenu, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
    return condition


def mapped(window_id):
    out = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True).stdout
    return "Map State: IsViewable" in out


def close_with_window_manager(window_id):
    """Alt+F4 as a user presses it: openbox sends the window its close request. Under load the
    window may not hold the focus yet when the keys arrive (they then reach no window): the user
    presses again while the window is still there."""
    for _ in range(3):
        subprocess.run(["xdotool", "windowactivate", "--sync", window_id], capture_output=True, timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], capture_output=True, timeout=10)
        if wait_for(lambda: not mapped(window_id), 5):
            return


def log_text(client):
    folder = os.path.join(client.support_folder, "logs")
    if not os.path.isdir(folder):
        return ""
    return "".join(open(os.path.join(folder, name), errors="replace").read() for name in sorted(os.listdir(folder)))


def home_with_language(code):
    home = tempfile.mkdtemp(prefix="zv-shell-")
    support = os.path.join(home, ".local/share/com.zelvane/zelvane_client")
    os.makedirs(support)
    json.dump({"format": 1, "entries": {"language": {"type": "text", "value": code}}},
              open(os.path.join(support, "preferences.json"), "w"))
    return home


def ovex_window_mapped():
    """Whether a window titled "Ovex" is on the screen now."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return any(mapped(found.group(1)) for found in re.finditer(r'(0x[0-9a-f]+) "Ovex": ', tree))


def tray_journey(desktop, binary, artefacts, code, labels):
    """Start, close to the tray, a second start raises the window, "Exit App" ends with 0."""
    hide, show, exit_app = labels
    host = TrayHost(desktop)
    check(host.ready, "the tray host did not own its name")
    try:
        client = desktop_session.Client(desktop, binary, home=home_with_language(code))
        window = client.window()
        if not check(window is not None, "[%s] no window: %s" % (code, client.log_text()[-500:])):
            return
        items = wait_for(host.items)
        if not check(items, "[%s] no tray item registered with the watcher" % code):
            client.stop()
            return
        menu = TrayMenu(items[-1])
        check(wait_for(lambda: menu.labels() == [hide, "-", exit_app]), "[%s] tray menu %s" % (code, menu.labels()))
        # No backend: the status stays disconnected (the unit tests follow the other states).
        tooltip = "Ovex – Not Connected" if code == "en" else "Ovex – 未连接"
        check(menu.property("ToolTip")[2] == tooltip, "[%s] tooltip %s" % (code, menu.property("ToolTip")))
        time.sleep(0.5)
        client.screenshot(window[0], os.path.join(artefacts, "shell-window-%s.png" % code))

        close_with_window_manager(window[0])
        check(wait_for(lambda: not mapped(window[0])), "[%s] the close command did not hide the window" % code)
        check(client.process.poll() is None, "[%s] the close command ended the client" % code)
        check(wait_for(lambda: menu.labels() == [show, "-", exit_app]),
              "[%s] after closing, the tray menu reads %s" % (code, menu.labels()))

        second = desktop_session.Client(desktop, binary, home=client.home)
        try:
            code_second = second.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            code_second = None
        check(code_second == 0, "[%s] the second start ended with %s" % (code, code_second))
        check(wait_for(lambda: mapped(window[0])), "[%s] the second start did not raise the first window" % code)
        check(wait_for(lambda: menu.labels() == [hide, "-", exit_app]),
              "[%s] after the raise, the tray menu reads %s" % (code, menu.labels()))
        text = log_text(client)
        check("Another instance is already running, exiting current instance" in text,
              "[%s] the second start did not log that it exits" % code)
        check(len(re.findall(r"\[Window\] Window manager initialized", text)) == 1,
              "[%s] the second start made a window" % code)

        check(menu.click(exit_app), "[%s] no %s item to click" % (code, exit_app))
        try:
            ended = client.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            ended = None
        check(ended == 0, "[%s] Exit App ended the client with %s" % (code, ended))
        text = log_text(client)
        for line in ("[TrayService] User chose to exit via system tray",
                     "[TrayService] linux platform: Only disconnecting, keeping backend service running...",
                     "[TrayService] Force exiting application"):
            check(line in text, "[%s] missing log line %r" % (code, line))
        client.stop()
    finally:
        host.stop()


def without_tray(desktop, binary):
    """No tray at start: closing exits (nothing to hide to); a tray that comes later gets the icon."""
    client = desktop_session.Client(desktop, binary)
    window = client.window()
    if check(window is not None, "[no tray] no window"):
        check(wait_for(lambda: "No system tray on this desktop" in log_text(client)),
              "[no tray] no warning about the missing tray")
        close_with_window_manager(window[0])
        try:
            ended = client.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            ended = None
        check(ended == 0, "[no tray] closing ended the client with %s" % ended)
    client.stop()

    client = desktop_session.Client(desktop, binary)
    window = client.window()
    host = TrayHost(desktop)
    check(host.ready, "the tray host did not own its name")
    try:
        items = wait_for(host.items)
        if check(items, "[late tray] the icon did not come to a tray that started later"):
            menu = TrayMenu(items[-1])
            check(wait_for(lambda: menu.labels() == ["Hide Window", "-", "Exit App"]),
                  "[late tray] menu %s" % menu.labels())
            if window:
                close_with_window_manager(window[0])
                check(wait_for(lambda: not mapped(window[0])), "[late tray] closing did not hide the window")
                check(client.process.poll() is None, "[late tray] closing ended the client")
    finally:
        host.stop()
        client.stop()


def started_minimized(desktop, binary):
    """--minimized: with a tray only the icon shows (its menu offers "Show Window"), without one
    the window shows as usual."""
    host = TrayHost(desktop)
    check(host.ready, "the tray host did not own its name")
    try:
        client = desktop_session.Client(desktop, binary, args=["--minimized"])
        items = wait_for(host.items)
        if check(items, "[minimized] no tray item registered with the watcher: %s" % client.log_text()[-500:]):
            menu = TrayMenu(items[-1])
            check(wait_for(lambda: menu.labels() == ["Show Window", "-", "Exit App"]),
                  "[minimized] tray menu %s" % menu.labels())
            check(wait_for(lambda: "Started minimized to the system tray" in log_text(client)),
                  "[minimized] no start into the tray logged")
            check(not ovex_window_mapped(), "[minimized] the window was shown")
            check(menu.property("ToolTip")[2] == "Ovex – Not Connected",
                  "[minimized] tooltip %s" % (menu.property("ToolTip"),))
            check(menu.click("Show Window"), "[minimized] no Show Window item to click")
            window = client.window()
            check(window is not None and wait_for(lambda: mapped(window[0])),
                  "[minimized] Show Window did not show the window")
            check(wait_for(lambda: menu.labels() == ["Hide Window", "-", "Exit App"]),
                  "[minimized] after Show Window, the tray menu reads %s" % menu.labels())
        client.stop()
    finally:
        host.stop()

    client = desktop_session.Client(desktop, binary, args=["--minimized"])
    window = client.window()
    check(window is not None and wait_for(lambda: mapped(window[0])),
          "[minimized, no tray] the window did not show: %s" % client.log_text()[-500:])
    check("Started minimized without a system tray, showing the window" in log_text(client),
          "[minimized, no tray] the start did not log why the window shows")
    client.stop()


def main():
    binary = os.path.abspath(sys.argv[1])
    artefacts = os.path.abspath(sys.argv[2])
    os.makedirs(artefacts, exist_ok=True)
    desktop_session.run_in_bus()
    with desktop_session.Desktop(window_manager=True) as desktop:
        tray_journey(desktop, binary, artefacts, "en", ("Hide Window", "Show Window", "Exit App"))
        tray_journey(desktop, binary, artefacts, "zh", ("隐藏窗口", "显示窗口", "退出应用"))
        without_tray(desktop, binary)
        started_minimized(desktop, binary)
    for failure in failures:
        print("FAIL: " + failure)
    print("shell: %s" % ("all checks passed" if not failures else "%d check(s) failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
