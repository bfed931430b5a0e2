#!/usr/bin/python3
"""The user's journey in the real zelvane_client, read and driven through the accessibility tree
with real X input, against the real backend, gateway and development cloud (journey_test.sh sets
them up and runs this in the client's namespace).

English, with the mouse: the domain typed into "Client Domain" (its short name, completed by the
cloud), "Next", user name and password, "Login" (the backend is not running: the client starts
it), the main screen and the connect the client makes by itself after a login ("Connected");
"Disconnect", "Not Connected"; "Connect", "Connected" and a running timer, a ping through the
tunnel, the statistics and settings pages; "Disconnect", "Not Connected"; then logout through the
user page back to the login screen. Chinese, with the keyboard only (Tab, Enter, Space): the same
journey on a client that already knows the domain (it opens on the credentials step) and a
backend that is already running; a wrong password first, whose refusal the login screen shows.
Then "Exit App" from the tray while connected: one disconnect, exit code 0, the backend stays. A
picture of every step in both languages, and each client's log, go to the artefacts folder.

  journey_test.py <zelvane_client> <artefacts dir> [test | bench <rounds>]
  (exit 0: passed, 1: failed, 77: cannot run here)

bench: rounds of login and connect, each timed from the press to what the screen shows, beside
the backend's own login and connect times from its log; medians, and the client's memory while
connected.
"""
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402
from tray_panel import TrayHost, TrayMenu, wait_for  # noqa: E402

EN = {"domain": "Client Domain", "next": "Next", "user": "Username", "password": "Password", "login": "Login",
      "connect": "Connect", "disconnect": "Disconnect", "connected": "Connected",
      "not_connected": "Not Connected", "user_page": "User", "statistics_page": "Statistics",
      "settings_page": "Settings", "connection_page": "Connection", "logout": "Logout",
      "refused": "Authentication failed, please login again", "confirm": "Disconnect and Exit",
      "confirm_idle": "Exit"}
ZH = {"domain": "客户域", "refused": "认证失败，请重新登录", "next": "下一步", "user": "用户名", "password": "密码", "login": "登录",
      "connect": "连接", "disconnect": "断开连接", "connected": "已连接", "not_connected": "未连接", "user_page": "用户",
      "statistics_page": "统计", "settings_page": "设置", "connection_page": "连接", "logout": "登出", "confirm": "断开并退出",
      "confirm_idle": "退出"}


class Failed(Exception):
    pass


def walk(node, depth=0):
    if node is None or depth > 50:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def describe(node):
    try:
        return "%s %r %r" % (node.getRoleName(), node.name, node.description)
    except Exception:
        return "(gone)"


class Journey:
    """One client in the desktop, read through its accessibility tree."""

    def __init__(self, pyatspi, desktop, client, artefacts, tag):
        self.pyatspi = pyatspi
        self.desktop = desktop
        self.client = client
        self.artefacts = artefacts
        self.tag = tag
        self.window = client.window()
        if not self.window:
            raise Failed("no window; client output:\n" + client.log_text()[-2000:])
        self.app = self._application()

    def _application(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            registry = self.pyatspi.Registry.getDesktop(0)
            for index in range(registry.childCount):
                app = registry.getChildAtIndex(index)
                try:
                    if app is not None and app.get_process_id() == self.client.process.pid:
                        return app
                except Exception:
                    pass
            time.sleep(0.1)
        raise Failed("the client is not in the accessibility tree")

    def showing(self, node):
        try:
            states = node.getState()
            if not states.contains(self.pyatspi.STATE_SHOWING):
                return False
            x, y, width, height = node.queryComponent().getExtents(0)
            return width > 0 and height > 0
        except Exception:
            return False

    def find(self, roles, name=None, match=None):
        """The first showing node of one of `roles` whose name is `name` (or satisfies `match`)."""
        for node in walk(self.app):
            try:
                if node.getRoleName() not in roles:
                    continue
                text = node.name or ""
            except Exception:
                continue
            if (name is not None and text == name) or (match is not None and match(text)):
                if self.showing(node):
                    return node
        return None

    def wait(self, roles, name=None, match=None, timeout=20, what=None):
        deadline = time.time() + timeout
        while True:
            node = self.find(roles, name, match)
            if node is not None:
                return node
            if time.time() > deadline or self.client.process.poll() is not None:
                self.picture("missing")
                raise Failed("%s: no %s %s within %d s; showing:\n  %s" % (
                    self.tag, "/".join(roles), what or repr(name), timeout, "\n  ".join(self.visible())))
            time.sleep(0.1)

    def visible(self):
        return [describe(node) for node in walk(self.app) if self.showing(node) and (node.name or "")][:80]

    def button(self, name, timeout=20):
        return self.wait(("push button",), name, timeout=timeout)

    def tab(self, name, timeout=20):
        return self.wait(("page tab",), name, timeout=timeout)

    def field(self, name, timeout=20):
        # A field is named by its label; Qt's bridge gives a password field its label only as its
        # description.
        deadline = time.time() + timeout
        while True:
            for node in walk(self.app):
                try:
                    role = node.getRoleName()
                    if role in ("text", "password text", "entry") and name in (node.name, node.description):
                        if self.showing(node):
                            return node
                except Exception:
                    continue
            if time.time() > deadline or self.client.process.poll() is not None:
                self.picture("missing")
                raise Failed("%s: no field %r; showing:\n  %s" % (self.tag, name, "\n  ".join(self.visible())))
            time.sleep(0.1)

    def label(self, text, timeout=20):
        return self.wait(("label", "static", "text", "heading"), text, timeout=timeout)

    def label_matching(self, pattern, timeout=20):
        expression = re.compile(pattern)
        return self.wait(("label", "static", "text"), match=lambda text: expression.fullmatch(text) is not None,
                         timeout=timeout, what=pattern)

    def log_size(self):
        """Where the client's log ends now: later lines are read from here."""
        log = self.log_path()
        return os.path.getsize(log) if log else 0

    def log_path(self):
        folder = os.path.join(self.client.support_folder, "logs")
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        return os.path.join(folder, names[-1]) if names else None

    def wait_log(self, text, since, timeout=30):
        """Waits until the client logs `text` after byte `since` of its log."""
        def logged():
            log = self.log_path()
            if not log:
                return False
            with open(log, errors="replace") as lines:
                lines.seek(since)
                return text in lines.read()
        if not wait_for(logged, timeout):
            raise Failed("%s: the client never logged %r" % (self.tag, text))

    def enabled(self, node):
        try:
            return node.getState().contains(self.pyatspi.STATE_ENABLED)
        except Exception:
            return False

    def timed(self, press, arrived, timeout=30):
        """Milliseconds from `press()` to the first accessibility event for which `arrived(event)`
        holds, as the events reach a screen reader; None when none came in time."""
        from gi.repository import GLib
        registry = self.pyatspi.Registry
        outcome = {}

        def on_event(event):
            try:
                if "at" not in outcome and arrived(event):
                    outcome["at"] = time.monotonic()
                    registry.stop()
            except Exception:
                pass

        def give_up():
            registry.stop()
            return False

        kinds = ("object:state-changed:showing", "object:children-changed", "object:property-change:accessible-name")
        registry.registerEventListener(on_event, *kinds)
        timer = GLib.timeout_add(int(timeout * 1000), give_up)
        started = time.monotonic()
        press()
        registry.start()
        if "at" in outcome:
            GLib.source_remove(timer)
        registry.deregisterEventListener(on_event, *kinds)
        return (outcome["at"] - started) * 1000 if "at" in outcome else None

    def click(self, node):
        x, y, width, height = node.queryComponent().getExtents(0)
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"], check=True)

    def focused(self, node):
        try:
            return node.getState().contains(self.pyatspi.STATE_FOCUSED)
        except Exception:
            return False

    def tab_to(self, node, limit=30):
        """Moves the keyboard focus with Tab until `node` has it."""
        for _ in range(limit):
            if self.focused(node):
                return
            self.key("Tab")
            wait_for(lambda: self.focused(node), 0.3)  # the focus state reaches the tree a little later
        if not self.focused(node):
            raise Failed("%s: Tab never reaches %s" % (self.tag, describe(node)))

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "30"] + list(keys), check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "15", text], check=True)

    def picture(self, step):
        time.sleep(0.35)  # pages slide in over 300 ms: the picture shows where they come to rest
        path = os.path.join(self.artefacts, "journey-%s-%s.png" % (self.tag, step))
        try:
            self.client.screenshot(self.window[0], path)
        except subprocess.CalledProcessError:
            pass
        return path


def activate(journey, node, keyboard, timed_until=None):
    """Presses a control as the journey's user does: a click, or Tab to it and Space. With
    `timed_until`, returns the milliseconds from the press to the first event it accepts."""
    if keyboard:
        journey.tab_to(node)
        press = lambda: journey.key("space")  # noqa: E731
    else:
        press = lambda: journey.click(node)  # noqa: E731
    if timed_until is None:
        press()
        return None
    return journey.timed(press, timed_until)


def shows(event, role, name):
    """Whether an event tells of a node of `role` named `name` (its source, or a child added)."""
    for node in (event.source, event.any_data):
        try:
            if node is not None and node.getRoleName() == role and node.name == name:
                return True
        except Exception:
            continue
    return False


def enter_text(journey, node, text, keyboard):
    if keyboard:
        journey.tab_to(node)
    else:
        journey.click(node)
        time.sleep(0.2)
    journey.key("ctrl+a", "BackSpace")
    journey.type(text)


def log_in(journey, words, user, password, keyboard, expect_main=True):
    """The credentials step: user name, password, Login (Enter in the password field from the
    keyboard). Returns the milliseconds from the press to the main screen's first entry."""
    enter_text(journey, journey.field(words["user"]), user, keyboard)
    enter_text(journey, journey.field(words["password"]), password, keyboard)
    login = journey.button(words["login"])
    press = (lambda: journey.key("Return")) if keyboard else (lambda: journey.click(login))
    journey.login_mark = journey.log_size()
    if not expect_main:
        press()
        return None
    main_ms = journey.timed(press, lambda event: shows(event, "page tab", words["user_page"]))
    journey.tab(words["user_page"], timeout=30)
    journey.picture("main")
    return main_ms


CONNECT_ANSWERED = "API connect call completed successfully"


def connected_after_login(journey, words):
    """The connect the client makes by itself after a login, done: "Connected" shows (the
    backend's event) and the connect call has its own answer, which comes after it. A press
    before that answer would abandon the call and end the session it then brings."""
    journey.label(words["connected"], timeout=30)
    journey.wait_log(CONNECT_ANSWERED, journey.login_mark)
    journey.button(words["disconnect"], timeout=10)


def connect_and_back(journey, words, ping_address, keyboard, failures):
    """From the main screen, which connects by itself after a login: Connected; Disconnect, Not
    Connected; Connect, Connected with a running timer and a ping through the tunnel; Disconnect.
    Returns the milliseconds from the press of Connect to "Connected" on the screen."""
    connected_after_login(journey, words)
    journey.picture("auto-connected")
    activate(journey, journey.button(words["disconnect"]), keyboard)
    journey.label(words["not_connected"], timeout=30)
    button = journey.button(words["connect"], timeout=10)
    journey.picture("disconnected")
    mark = journey.log_size()
    connected_ms = activate(journey, button, keyboard,
                            timed_until=lambda event: shows(event, "label", words["connected"]))
    journey.label(words["connected"], timeout=30)
    journey.wait_log(CONNECT_ANSWERED, mark)
    journey.button(words["disconnect"], timeout=10)
    first = journey.label_matching(r"\d{2}:\d{2}:\d{2}", timeout=5).name
    time.sleep(2.2)
    second = journey.label_matching(r"\d{2}:\d{2}:\d{2}", timeout=5).name
    if first == second:
        failures.append("%s: the timer stands at %s" % (journey.tag, first))
    journey.picture("connected")
    ping = subprocess.run(["ping", "-c", "3", "-i", "0.3", "-W", "2", ping_address], capture_output=True, text=True)
    if ping.returncode != 0:
        failures.append("%s: no ping through the tunnel to %s: %s" % (journey.tag, ping_address, ping.stdout[-300:]))
    # The session's figures, and the settings, while connected.
    activate(journey, journey.tab(words["statistics_page"]), keyboard)
    journey.label_matching(r"198\.18\.0\.\d+", timeout=10)
    journey.picture("statistics")
    activate(journey, journey.tab(words["settings_page"]), keyboard)
    # The language choices are radio buttons, the current one checked (named in their own language).
    english = journey.wait(("radio button",), "English", timeout=10)
    current = english if words is EN else journey.wait(("radio button",), "中文", timeout=10)
    other = journey.wait(("radio button",), "中文" if words is EN else "English", timeout=10)
    if not current.getState().contains(journey.pyatspi.STATE_CHECKED) or \
            other.getState().contains(journey.pyatspi.STATE_CHECKED):
        failures.append("%s: the language choices do not show the current language alone checked" % journey.tag)
    journey.picture("settings")
    activate(journey, journey.tab(words["connection_page"]), keyboard)
    activate(journey, journey.button(words["disconnect"]), keyboard)
    journey.label(words["not_connected"], timeout=30)
    journey.button(words["connect"], timeout=10)
    return connected_ms


def log_out(journey, words, keyboard):
    activate(journey, journey.tab(words["user_page"]), keyboard)
    journey.picture("user")
    activate(journey, journey.button(words["logout"]), keyboard)
    journey.picture("logout-dialog")
    activate(journey, journey.button(words["confirm_idle"], timeout=10), keyboard)
    journey.field(words["user"], timeout=30)
    journey.picture("logged-out")


def keep_log(client, artefacts, tag):
    """The client's own log beside the pictures, for reading a failure after the desktop is gone."""
    folder = os.path.join(client.support_folder, "logs")
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    if names:  # the newest: this run's
        shutil.copy(os.path.join(folder, names[-1]), os.path.join(artefacts, "journey-%s-client.log" % tag))


def english_journey(pyatspi, desktop, binary, env, artefacts, failures):
    client = desktop_session.Client(desktop, binary, lang="en_US.UTF-8", env=env)
    try:
        journey = Journey(pyatspi, desktop, client, artefacts, "en")
        domain = journey.field(EN["domain"])
        journey.picture("domain")
        enter_text(journey, domain, os.environ["ZV_JOURNEY_DOMAIN"], keyboard=False)
        journey.click(journey.button(EN["next"]))
        user = journey.field(EN["user"])
        if not wait_for(lambda: journey.focused(user), 5):
            failures.append("en: the credentials step does not start in the user name field")
        # The short name is replaced by the organisation's complete domain.
        journey.label("%s: %s" % (EN["domain"], os.environ["ZV_JOURNEY_COMPLETE_DOMAIN"]))
        journey.picture("credentials")
        main_ms = log_in(journey, EN, os.environ["ZV_JOURNEY_USER"], os.environ["ZV_JOURNEY_PASSWORD"], keyboard=False)
        connected_ms = connect_and_back(journey, EN, os.environ["ZV_JOURNEY_PING"], False, failures)
        print("en: Login -> main screen %s ms (the backend started on the way); Connect -> Connected %s ms"
              % (main_ms, connected_ms))
        log_out(journey, EN, keyboard=False)
        prefs = json.load(open(os.path.join(client.support_folder, "preferences.json")))
        stored = prefs["entries"].get("domain", {}).get("value")
        if stored != os.environ["ZV_JOURNEY_COMPLETE_DOMAIN"]:
            failures.append("en: the short domain was stored as %r, not its complete form" % stored)
        return client.home
    finally:
        client.stop()
        keep_log(client, artefacts, "en")


def choose_language(home, language):
    """The language a user chose on the settings page, as the client keeps it."""
    path = os.path.join(home, ".local/share/com.zelvane/zelvane_client/preferences.json")
    prefs = json.load(open(path))
    prefs["entries"]["language"] = {"type": "text", "value": language}
    json.dump(prefs, open(path, "w"))


def chinese_journey(pyatspi, desktop, binary, env, home, artefacts, failures):
    choose_language(home, "zh")
    client = desktop_session.Client(desktop, binary, home=home, lang="zh_CN.UTF-8", env=env)
    try:
        journey = Journey(pyatspi, desktop, client, artefacts, "zh")
        journey.field(ZH["user"])  # the stored domain opens the credentials step
        journey.picture("credentials")
        log_in(journey, ZH, os.environ["ZV_JOURNEY_USER"], "wrong-" + os.environ["ZV_JOURNEY_PASSWORD"], True,
               expect_main=False)
        journey.wait(("alert",), ZH["refused"], timeout=20)  # the backend's refusal, in the user's language
        journey.picture("refused")
        login = journey.button(ZH["login"])
        if not wait_for(lambda: journey.enabled(login), 10):
            failures.append("zh: the login stays busy after the refusal")
        main_ms = log_in(journey, ZH, os.environ["ZV_JOURNEY_USER"], os.environ["ZV_JOURNEY_PASSWORD"], True)
        connected_ms = connect_and_back(journey, ZH, os.environ["ZV_JOURNEY_PING"], True, failures)
        print("zh: Login -> main screen %s ms; Connect -> Connected %s ms" % (main_ms, connected_ms))
        log_out(journey, ZH, keyboard=True)
    finally:
        client.stop()
        keep_log(client, artefacts, "zh")


def backend_answer(path):
    """The backend's answer to GET `path` of its local API (None when it does not answer)."""
    try:
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))  # never through a proxy
        with opener.open("http://localhost:56543/api" + path, timeout=3) as reply:
            return json.load(reply)
    except (OSError, ValueError):
        return None


def exit_while_connected(pyatspi, desktop, binary, env, home, artefacts, failures):
    """"Exit App" from the tray while connected: one disconnect, exit code 0, the backend stays."""
    host = TrayHost(desktop)  # before the client: Qt looks for a tray once, at its start
    client = desktop_session.Client(desktop, binary, home=home, lang="zh_CN.UTF-8", env=env)
    try:
        if not host.ready:
            failures.append("exit: the tray host did not own its name")
            return
        journey = Journey(pyatspi, desktop, client, artefacts, "zh-exit")
        journey.picture("start")
        log_in(journey, ZH, os.environ["ZV_JOURNEY_USER"], os.environ["ZV_JOURNEY_PASSWORD"], False)
        connected_after_login(journey, ZH)
        since = os.path.getsize(os.environ["ZV_JOURNEY_BACKEND_LOG"])
        items = wait_for(host.items, 10)
        menu = TrayMenu(items[-1]) if items else None
        if menu is None or not wait_for(lambda: "退出应用" in menu.labels(), 10):
            failures.append("exit: no tray menu with 退出应用: %s" % (menu.labels() if menu else items))
            return
        menu.click("退出应用")
        try:
            code = client.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            code = None
        if code != 0:
            failures.append("exit: Exit App while connected ended the client with %s" % code)
        disconnects = len(backend_requests("/api/disconnect", since))
        if disconnects != 1:
            failures.append("exit: Exit App while connected sent %d disconnects, not 1" % disconnects)
        status = backend_answer("/status")
        if status is None:
            failures.append("exit: the backend did not outlive the client")
        elif status.get("data", {}).get("status") != "disconnected":
            failures.append("exit: the backend is %s after Exit App" % status.get("data"))
    finally:
        client.stop()
        host.stop()
        keep_log(client, artefacts, "zh-exit")


def main():
    # Ended from outside (ctest's time-out): unwind, so the desktop and the client are ended too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    binary = os.path.abspath(sys.argv[1])
    artefacts = os.path.abspath(sys.argv[2])
    mode = sys.argv[3] if len(sys.argv) > 3 else "test"
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    desktop_session.run_in_bus()
    try:
        import pyatspi
    except ImportError:
        print("journey test: python3-pyatspi is missing")
        return 77
    os.makedirs(artefacts, exist_ok=True)
    env = {name: os.environ[name] for name in os.environ if name.startswith("ZELVANE_")}
    failures = []
    with desktop_session.Desktop(window_manager=True) as desktop:
        try:
            if mode == "bench":
                return bench(pyatspi, desktop, binary, env, artefacts, rounds)
            home = english_journey(pyatspi, desktop, binary, env, artefacts, failures)
            chinese_journey(pyatspi, desktop, binary, env, home, artefacts, failures)
            exit_while_connected(pyatspi, desktop, binary, env, home, artefacts, failures)
        except Failed as failure:
            failures.append(str(failure))
    for failure in failures:
        print("FAIL: " + failure)
    print("journey: %s" % ("all checks passed" if not failures else "%d check(s) failed" % len(failures)))
    return 1 if failures else 0


def backend_requests(path, since):
    """The backend's own durations (ms) of its requests to `path` logged after byte `since` of its log."""
    durations = []
    with open(os.environ["ZV_JOURNEY_BACKEND_LOG"], errors="replace") as log:
        log.seek(since)
        for line in log:
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            if entry.get("message") == "HTTP request" and entry.get("path") == path:
                durations.append(milliseconds(str(entry.get("duration", ""))))
    return durations


def milliseconds(text):
    """A Go-style duration text ("850µs", "12.5ms", "1.2s") in milliseconds."""
    found = re.fullmatch(r"([0-9.]+)(µs|us|ms|s)", text)
    if not found:
        return float("nan")
    scale = {"µs": 0.001, "us": 0.001, "ms": 1.0, "s": 1000.0}[found.group(2)]
    return float(found.group(1)) * scale


def bench(pyatspi, desktop, binary, env, artefacts, rounds):
    """Rounds of login and connect on a client that knows the domain, with the backend running."""
    failures = []
    home = english_journey(pyatspi, desktop, binary, env, artefacts, failures)  # starts the backend
    if failures:
        raise Failed("; ".join(failures))
    figures = {"login_ui": [], "login_backend": [], "connect_ui": [], "connect_backend": [], "rss": []}
    for round_number in range(rounds):
        since = os.path.getsize(os.environ["ZV_JOURNEY_BACKEND_LOG"])
        client = desktop_session.Client(desktop, binary, home=home, lang="en_US.UTF-8", env=env)
        try:
            journey = Journey(pyatspi, desktop, client, artefacts, "bench")
            journey.picture("start")
            figures["login_ui"].append(log_in(journey, EN, os.environ["ZV_JOURNEY_USER"],
                                              os.environ["ZV_JOURNEY_PASSWORD"], keyboard=False))
            connected_after_login(journey, EN)
            activate(journey, journey.button(EN["disconnect"]), False)
            button = journey.button(EN["connect"], timeout=30)
            journey.label(EN["not_connected"], timeout=30)
            mark = journey.log_size()
            figures["connect_ui"].append(activate(journey, button, False,
                                                  timed_until=lambda event: shows(event, "label", EN["connected"])))
            journey.label(EN["connected"], timeout=30)
            journey.wait_log(CONNECT_ANSWERED, mark)
            time.sleep(1)  # the memory of a settled session
            figures["rss"].append(client.rss_mb())
            activate(journey, journey.button(EN["disconnect"]), False)
            journey.label(EN["not_connected"], timeout=30)
        finally:
            client.stop()
            keep_log(client, artefacts, "bench")
        figures["login_backend"] += backend_requests("/api/login", since)
        figures["connect_backend"] += backend_requests("/api/connect", since)[-1:]
    if None in figures["login_ui"] or None in figures["connect_ui"]:
        raise Failed("an event of the main screen or of the status line never came: %s" % figures)
    median = {name: statistics.median(values) for name, values in figures.items()}
    print("rounds: %d (medians; times from the press to what a screen reader is told)" % rounds)
    print("Login -> main screen: UI %.0f ms; backend login %.1f ms; the UI adds %.0f ms" % (
        median["login_ui"], median["login_backend"], median["login_ui"] - median["login_backend"]))
    print("Connect -> \"Connected\": UI %.0f ms; backend connect %.1f ms; the UI adds %.0f ms" % (
        median["connect_ui"], median["connect_backend"], median["connect_ui"] - median["connect_backend"]))
    print("client RSS while connected: %.1f MB (software renderer)" % median["rss"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
