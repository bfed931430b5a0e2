"""The measurements of bench/ui_startup.sh (see there)."""
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "client", "desktop"))
import desktop_session  # noqa: E402

IDLE_SECONDS = 10


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_run(desktop, binary):
    started = time.time()
    client = desktop_session.Client(desktop, binary, env={"ZELVANE_REPORT_FIRST_FRAME": "1"})
    first_frame = None
    while time.time() - started < 20 and client.process.poll() is None:
        found = re.search(r"first frame at (\d+)", client.log_text())
        if found:
            first_frame = int(found.group(1)) / 1000 - started
            break
        time.sleep(0.005)
    if first_frame is None:
        client.stop()
        raise SystemExit("no first frame; client output:\n" + client.log_text()[-1500:])
    rss_first = client.rss_mb()
    cpu_before = cpu_seconds(client.process.pid)
    time.sleep(IDLE_SECONDS)
    idle_cpu = (cpu_seconds(client.process.pid) - cpu_before) / IDLE_SECONDS * 100
    rss_idle = client.rss_mb()
    client.stop()
    return first_frame * 1000, rss_first, rss_idle, idle_cpu


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin/zelvane_client")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    desktop_session.run_in_bus()
    results = []
    with desktop_session.Desktop() as desktop:
        for run in range(runs):
            results.append(one_run(desktop, binary))
            print("run %d: first frame %.0f ms, RSS %.1f MB at first frame, %.1f MB after %d s idle, idle CPU %.2f %%"
                  % ((run + 1,) + results[-1][:3] + (IDLE_SECONDS, results[-1][3])))
    medians = [statistics.median(r[i] for r in results) for i in range(4)]
    print("renderer: software (QT_QUICK_BACKEND=software), Xvfb, %d CPUs" % os.cpu_count())
    print("median of %d: first frame %.0f ms (target <= 300, %.2fx of it), RSS %.1f MB at first frame, "
          "%.1f MB idle (target <= 80, %.2fx), idle CPU %.2f %% (target < 1)"
          % (runs, medians[0], medians[0] / 300, medians[1], medians[2], medians[2] / 80, medians[3]))


if __name__ == "__main__":
    main()
