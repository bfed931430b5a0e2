#!/usr/bin/python3
"""Pictures of zelvane_client's window, as a new user sees it, for people and tests.

  ui_shot.py [--binary build/bin/zelvane_client] [--lang en_US.UTF-8] [--preference-language zh]
             [--wait 1.5] [--first-frame out-first.png] out.png

Starts the client in a fresh desktop session (own Xvfb display, session bus, accessibility bus,
fresh HOME and XDG folders), waits for its window, and writes a PNG of it after `--wait`
seconds; `--first-frame` also writes one as soon as the window is mapped. Prints the window's
title and size. Exit status 1 when no window appeared.
"""
import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--binary", default="build/bin/zelvane_client")
    parser.add_argument("--lang", default="en_US.UTF-8")
    parser.add_argument("--preference-language", help="the stored language preference before the start")
    parser.add_argument("--wait", type=float, default=1.5)
    parser.add_argument("--first-frame")
    args = parser.parse_args()
    desktop_session.run_in_bus()
    with desktop_session.Desktop() as desktop:
        client = desktop_session.Client(desktop, os.path.abspath(args.binary), lang=args.lang, home=None)
        if args.preference_language:
            os.makedirs(client.support_folder, exist_ok=True)
            with open(os.path.join(client.support_folder, "preferences.json"), "w") as prefs:
                json.dump({"language": args.preference_language}, prefs)
            # The client starts before this file is written: restart it on the stored preference.
            client.stop()
            client = desktop_session.Client(desktop, os.path.abspath(args.binary), lang=args.lang, home=client.home)
        window = client.window()
        if not window:
            print("ui-shot: no window; client output:\n" + client.log_text()[-2000:])
            return 1
        if args.first_frame:
            client.screenshot(window[0], args.first_frame)
        time.sleep(args.wait)
        client.screenshot(window[0], args.out)
        print("ui-shot: window %s %dx%d -> %s" % (window[0], window[1], window[2], args.out))
        client.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
