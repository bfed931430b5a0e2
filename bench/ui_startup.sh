#!/usr/bin/env bash
# How fast zelvane_client shows its first frame and what it costs at rest: the time from the
# process start to the first frame (QQuickWindow::frameSwapped), the RSS at the first frame and
# after 10 s idle, and the CPU used over those 10 s; software renderer under Xvfb; median of 5
# runs. Targets: first frame <= 300 ms, RSS <= 80 MB, idle CPU < 1 %.
#   bench/ui_startup.sh [build/bin/zelvane_client] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
exec /usr/bin/python3 bench/ui_startup.py "$@"
