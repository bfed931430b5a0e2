#!/usr/bin/python3
"""What a screen reader sees of zelvane_client, and what a user can do through it: the application
is in the accessibility tree with its window titled "Ovex", the frame's "Minimize" and "Close"
buttons are found by their names, and a real click on "Minimize" minimises the window. On the
login form a typed password stays out of the tree: its field is a password field labelled
"Password", and no node of the tree (name, description, text) carries its clear text.

  accessibility_test.py <zelvane_client>    (exit 0: passed, 1: failed, 77: cannot run here)
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402


def find_application(pyatspi, pid, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        time.sleep(0.1)
    return None


def find(node, role, name, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if node.getRoleName() == role and node.name == name:
            return node
        for index in range(node.childCount):
            found = find(node.getChildAtIndex(index), role, name, depth + 1)
            if found:
                return found
    except Exception:
        return None
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        for index in range(node.childCount):
            yield from walk(node.getChildAtIndex(index), depth + 1)
    except Exception:
        return


def texts_of(node):
    """Everything the tree tells of a node: its name, description and text."""
    found = [node.name or "", node.description or ""]
    try:
        text = node.queryText()
        found.append(text.getText(0, -1) or "")
    except Exception:
        pass
    return found


def password_stays_out_of_the_tree(pyatspi, desktop, binary, failures):
    home = tempfile.mkdtemp(prefix="zv-a11y-")
    support = os.path.join(home, ".local/share/com.zelvane/zelvane_client")
    os.makedirs(support, mode=0o700)
    with open(os.path.join(support, "preferences.json"), "w") as prefs:
        json.dump({"format": 1, "entries": {
            "_migration_from_legacy_completed": {"type": "bool", "value": True},
            "domain": {"type": "text", "value": "corp.example"}}}, prefs)
    client = desktop_session.Client(desktop, binary, home=home, lang="en_US.UTF-8")
    try:
        if not client.window():
            failures.append("no window on the credentials step")
            return
        app = find_application(pyatspi, client.process.pid)
        field = None
        for _ in range(50):
            field = next((node for node in walk(app) if node.getRoleName() == "password text"), None)
            if field is not None and field.queryComponent().getExtents(0)[2] > 0:
                break
            time.sleep(0.1)
        if field is None:
            failures.append("no password field in the tree")
            return
        # Qt's bridge leaves a password field's name empty; its label is read as its description.
        if "Password" not in (field.name, field.description):
            failures.append('the password field says %r / %r, not "Password"' % (field.name, field.description))
        secret = "S3cret-Pw7"
        click_centre(field)
        subprocess.run(["xdotool", "type", "--delay", "20", secret], check=True)
        time.sleep(0.5)
        if not field.getState().contains(pyatspi.STATE_FOCUSED):
            failures.append("the password field is not focused after a click on it: the typing went elsewhere")
        leaks = [node.getRoleName() for node in walk(app) if any(secret in text for text in texts_of(node))]
        if leaks:
            failures.append("the clear password is readable in the tree: %s" % leaks)
    finally:
        client.stop()


def click_centre(node):
    component = node.queryComponent()
    x, y, width, height = component.getExtents(0)  # screen coordinates
    subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"], check=True)


def main():
    binary = os.path.abspath(sys.argv[1])
    desktop_session.run_in_bus()
    try:
        import pyatspi
    except ImportError:
        print("accessibility test: python3-pyatspi is missing")
        return 77
    failures = []
    with desktop_session.Desktop(window_manager=True) as desktop:
        client = desktop_session.Client(desktop, binary, lang="en_US.UTF-8")
        window = client.window()
        if not window:
            print("no window; client output:\n" + client.log_text()[-2000:])
            return 1
        app = find_application(pyatspi, client.process.pid)
        if app is None:
            print("the client is not in the accessibility tree")
            return 1
        frame = find(app, "frame", "Ovex") or find(app, "window", "Ovex")
        if frame is None:
            failures.append("no window named Ovex in the tree")
        buttons = {name: find(app, "push button", name) for name in ("Minimize", "Close")}
        for name, button in buttons.items():
            if button is None:
                failures.append('no push button named "%s"' % name)
        if buttons["Minimize"] is not None:
            state = client.window_state(window[0])
            if state != "Normal":
                failures.append("the window starts %r, not Normal" % state)
            click_centre(buttons["Minimize"])
            for _ in range(50):
                if client.window_state(window[0]) == "Iconic":
                    break
                time.sleep(0.1)
            else:
                failures.append("a click on Minimize left the window %r" % client.window_state(window[0]))
        client.stop()
        password_stays_out_of_the_tree(pyatspi, desktop, binary, failures)
    for failure in failures:
        print("FAIL: " + failure)
    print("accessibility: %s" % ("all checks passed" if not failures else "%d check(s) failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
