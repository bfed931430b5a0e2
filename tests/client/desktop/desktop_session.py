"""A desktop session for the real zelvane_client: its own Xvfb display, a private session bus,
the accessibility bus, fresh HOME and XDG folders, and the client in a real X window.

Used by scripts/ui-shot.sh, the desktop tests and bench/ui_startup.sh. Run it inside
`dbus-run-session` (run_in_bus() re-executes the caller there). Everything it starts it ends, by
PID.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def run_in_bus():
    """Re-executes the calling script inside a private session bus, once."""
    if os.environ.get("ZV_DESKTOP_BUS") == "1":
        return
    env = dict(os.environ, ZV_DESKTOP_BUS="1")
    result = subprocess.run(["dbus-run-session", "--", "/usr/bin/python3"] + sys.argv, env=env)
    sys.exit(result.returncode)


class Desktop:
    """An X display with the accessibility bus; clients started in it get fresh folders."""

    def __init__(self, window_manager=False):
        self.processes = []
        # Every temporary folder made while the desktop runs (the clients' homes, the tests'
        # fixtures) goes under one root that closing the desktop removes.
        self._saved_tempdir = tempfile.tempdir
        self.root = tempfile.mkdtemp(prefix="zv-desktop-")
        tempfile.tempdir = self.root
        try:
            self._open(window_manager)
        except BaseException:
            self.close()  # what had started, and the folders
            raise

    def _open(self, window_manager):
        display = 300 + os.getpid() % 400
        while os.path.exists("/tmp/.X11-unix/X%d" % display) or os.path.exists("/tmp/.X%d-lock" % display):
            display += 1
        self.display = ":%d" % display
        self._start(["Xvfb", self.display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"])
        for _ in range(250):
            if os.path.exists("/tmp/.X11-unix/X%d" % display):
                break
            time.sleep(0.02)
        os.environ["DISPLAY"] = self.display
        launcher = "/usr/libexec/at-spi-bus-launcher"
        if os.path.exists(launcher):
            self._start([launcher, "--launch-immediately"])
        if window_manager:
            # Minimising, focus and keyboard input as on a desktop need a window manager.
            self._start(["openbox", "--sm-disable"])
            time.sleep(0.3)

    def _start(self, command, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []
        if self.root:
            tempfile.tempdir = self._saved_tempdir
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


class Client:
    """zelvane_client started as a new user would: its own HOME and XDG folders under `home`."""

    def __init__(self, desktop, binary, home=None, lang="en_US.UTF-8", env=None, args=()):
        self.desktop = desktop
        self.home = home or tempfile.mkdtemp(prefix="home-")
        for folder in (".config", ".local/share", ".cache", "runtime"):
            os.makedirs(os.path.join(self.home, folder), mode=0o700, exist_ok=True)
        environment = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home + "/.config",
                           XDG_DATA_HOME=self.home + "/.local/share", XDG_CACHE_HOME=self.home + "/.cache",
                           XDG_RUNTIME_DIR=self.home + "/runtime", LANG=lang, LC_ALL=lang, LANGUAGE="",
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                           QT_QUICK_BACKEND="software")
        environment.update(env or {})
        self.output = os.path.join(self.home, "client.out")
        self.started = time.time()
        self.process = desktop._start([binary] + list(args), env=environment, stdout=open(self.output, "w"),
                                      stderr=subprocess.STDOUT)

    @property
    def support_folder(self):
        return os.path.join(self.home, ".local/share/com.zelvane/zelvane_client")

    def window(self, title="Ovex", timeout=20):
        """The client's top-level window: (id, width, height); None when it did not appear."""
        deadline = time.time() + timeout
        while time.time() < deadline and self.process.poll() is None:
            tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
            for line in tree.splitlines():
                found = re.search(r'(0x[0-9a-f]+) "([^"]*)": .* (\d+)x(\d+)\+', line)
                if found and found.group(2) == title and int(found.group(3)) > 50:
                    return found.group(1), int(found.group(3)), int(found.group(4))
            time.sleep(0.02)
        return None

    def window_state(self, window_id):
        """The ICCCM state of the window: "Normal", "Iconic" or "Withdrawn" ("" when unknown)."""
        out = subprocess.run(["xprop", "-id", window_id, "WM_STATE"], capture_output=True, text=True).stdout
        found = re.search(r"window state: (\w+)", out)
        return found.group(1) if found else ""

    def screenshot(self, window_id, path):
        subprocess.run(["import", "-window", window_id, path], check=True, capture_output=True)
        return path

    def rss_mb(self):
        status = open("/proc/%d/status" % self.process.pid).read()
        return int(re.search(r"VmRSS:\s+(\d+)", status).group(1)) / 1024

    def log_text(self):
        return open(self.output, errors="replace").read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode
