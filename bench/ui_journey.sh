#!/usr/bin/env bash
# The time the UI's own services add to a login and a connect, on the namespace test bed with the
# real backend, gateway and development cloud: medians of ROUNDS (default 10) rounds, beside the
# backend's own times from its request log in the same run. Not part of the tests.
# Usage (as root): bench/ui_journey.sh [build dir]   ROUNDS=10
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
exec "$here/../tests/client/e2e/session_test.sh" "$build/bin" "$build/tests/client_session_driver" bench "${ROUNDS:-10}"
