#!/usr/bin/env bash
# Pictures of zelvane_client's window in a fresh desktop session: scripts/ui-shot.sh out.png
# [--lang zh_CN.UTF-8] [--preference-language en] [--wait seconds] [--first-frame first.png]
# (options of tests/client/desktop/ui_shot.py).
set -euo pipefail
cd "$(dirname "$0")/.."
exec /usr/bin/python3 tests/client/desktop/ui_shot.py "$@"
