#!/usr/bin/python3
"""zelvane_client started as a new user would, in a real X window: the window, its language, the
log of the start, and the files a user may have left broken.

  startup_test.py <zelvane_client> <artefact folder>   (exit 0: passed, 1: failed)

Keeps the pictures of the start-up screens in the artefact folder: login-en.png, login-zh.png and
login-preference-en.png (a Chinese system with the English preference). The language is chosen
before the first frame, so a real start never shows the loading page; client_view_tests
pictures it.
"""
import glob
import json
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402

STARTUP_LINES = [
    "[Language] Language chosen from",
    "[AppInitializationService] Pre-initializing logo from preferences store",
    "[App] Ovex starting on linux...",
    "[App] Version: ",
    "[Window] Window manager initialized",
    "[Window] Window shown and focused",
    "[Window] Window configuration completed",
    "[App] Desktop platform initialization completed",
    "[Ovex] Ovex started",
]

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
    return condition


def log_files(client):
    return sorted(glob.glob(os.path.join(client.support_folder, "logs", "zelvane_*.log")))


def wait_for_line(client, text, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        files = log_files(client)
        if files and text in open(files[-1], errors="replace").read():
            return True
        time.sleep(0.05)
    return False


def start(desktop, binary, home=None, lang="en_US.UTF-8"):
    client = desktop_session.Client(desktop, binary, home=home, lang=lang)
    window = client.window()
    check(window is not None, "no window (home %s): %s" % (client.home, client.log_text()[-500:]))
    if window:
        check(window[1:] == (590, 844), "the window is %dx%d, not 590x844" % window[1:])
        check(wait_for_line(client, "Ovex started"), "no \"Ovex started\" in the log")
    return client, window


def stored_text(path, key):
    """A text entry of the preferences file ({"format": 1, "entries": {key: {"type", "value"}}})."""
    entry = json.load(open(path)).get("entries", {}).get(key, {})
    return entry.get("value") if entry.get("type") == "text" else None


def picture(client, window, path, wait=1.0):
    if window:
        time.sleep(wait)
        client.screenshot(window[0], path)


def main():
    binary = os.path.abspath(sys.argv[1])
    artefacts = os.path.abspath(sys.argv[2])
    os.makedirs(artefacts, exist_ok=True)
    desktop_session.run_in_bus()
    with desktop_session.Desktop(window_manager=True) as desktop:
        # A new user on an English system: the start-up lines in order, "Ovex started" last of them.
        client, window = start(desktop, binary)
        picture(client, window, os.path.join(artefacts, "login-en.png"))
        files = log_files(client)
        if check(len(files) == 1, "one log file after the first start, found %s" % files):
            check(re.fullmatch(r"zelvane_\d{13}\.log", os.path.basename(files[0])) is not None,
                  "log file name %s" % files[0])
            check(oct(os.stat(files[0]).st_mode & 0o777) == "0o600", "the log file is not 0600")
            text = open(files[0], errors="replace").read()
            positions = [text.find(line) for line in STARTUP_LINES]
            check(all(p >= 0 for p in positions) and positions == sorted(positions),
                  "start-up lines missing or out of order: %s" % list(zip(STARTUP_LINES, positions)))
            # The screens log what they do once the start is over; the start itself ends once.
            check(text.count("[Ovex] Ovex started") == 1, "\"Ovex started\" is not logged once")
            check("Language chosen from system: en" in text, "an English system does not choose English")
        check("qrc:/" not in client.log_text(), "QML reported problems: %s" % client.log_text()[-800:])
        prefs_path = os.path.join(client.support_folder, "preferences.json")
        check(stored_text(prefs_path, "language") == "en", "the choice is not stored")
        client.stop()

        # Each start adds its own file.
        home = client.home
        again, window = start(desktop, binary, home=home)
        again.stop()
        check(len(log_files(again)) == 2, "a second start did not add its own log file")

        # A Chinese system starts in Chinese; its stored preference then wins over the system.
        chinese, window = start(desktop, binary, lang="zh_CN.UTF-8")
        picture(chinese, window, os.path.join(artefacts, "login-zh.png"))
        chinese.stop()
        preferring = tempfile.mkdtemp(prefix="zv-preference-")
        support = os.path.join(preferring, ".local/share/com.zelvane/zelvane_client")
        os.makedirs(support)
        json.dump({"format": 1, "entries": {"language": {"type": "text", "value": "en"}}},
                  open(os.path.join(support, "preferences.json"), "w"))
        switched, window = start(desktop, binary, home=preferring, lang="zh_CN.UTF-8")
        picture(switched, window, os.path.join(artefacts, "login-preference-en.png"))
        check("Language chosen from user_preference: en" in open(log_files(switched)[-1]).read(),
              "the stored preference did not choose English")
        switched.stop()

        # Broken files a user may have: a corrupt preferences file (kept aside, never lost), a
        # legacy store of garbage, an installer file naming another language.
        broken = tempfile.mkdtemp(prefix="zv-broken-")
        support = os.path.join(broken, ".local/share/com.zelvane/zelvane_client")
        legacy = os.path.join(broken, ".config/Zelvane/Zelvane Client")
        os.makedirs(support)
        os.makedirs(legacy)
        open(os.path.join(support, "preferences.json"), "w").write('{"format": 1, "entries": {"language": ')
        open(os.path.join(legacy, "shared_preferences.json"), "wb").write(os.urandom(512))
        installed = tempfile.mkdtemp(prefix="zv-installed-")
        shutil.copy(binary, installed)
        open(os.path.join(installed, "language.cfg"), "w").write("# written by the installer\n  language=fr  \n")
        client, window = start(desktop, os.path.join(installed, os.path.basename(binary)), home=broken)
        client.stop()
        kept = [name for name in os.listdir(support) if name.startswith("preferences.json") and name != "preferences.json"]
        check(len(kept) == 1 and open(os.path.join(support, kept[0])).read() == '{"format": 1, "entries": {"language": ',
              "the corrupt preferences file was not kept aside: %s" % os.listdir(support))
        text = open(log_files(client)[-1], errors="replace").read()
        check("Language chosen from fallback: zh" in text, "language.cfg naming fr did not fall back to zh: %s"
              % re.findall(r".*Language.*", text))
        check(client.process.returncode in (0, -15), "the client ended with %s" % client.process.returncode)
    for failure in failures:
        print("FAIL: " + failure)
    print("start-up: %s" % ("all checks passed" if not failures else "%d check(s) failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
