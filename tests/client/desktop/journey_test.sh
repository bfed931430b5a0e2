#!/usr/bin/env bash
# The user's journey in the real window, read and driven through the accessibility tree
# (journey_test.py), against the real zelvane-service, zelvane-gateway and the development cloud
# in the namespace test bed. The desktop session and the client run in the client namespace, so
# the client reaches the cloud and the backend on that namespace's loopback as on a host.
# Usage: journey_test.sh <bin dir> <artefacts dir> [bench [rounds]]   (needs root; 77 = skipped)
set -uo pipefail

bin=$(cd "${1:?usage: journey_test.sh <bin dir> <artefacts dir> [bench [rounds]]}" && pwd)
artefacts=${2:?usage: journey_test.sh <bin dir> <artefacts dir> [bench [rounds]]}
mode=${3:-test}
rounds=${4:-5}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../scripts/netns-testbed.sh"
source "$here/../../e2e/api_lib.sh"
testbed_require_root || exit 77
for tool in Xvfb openbox xdotool xwininfo xprop import dbus-run-session curl ping ss; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing" >&2; exit 77; }
done

work=$(mktemp -d)
chmod 711 "$work"
password="Tr0ub4dor-zv9"
testbed_up --service
cleanup() {
  # The client starts the backend and leaves it running when it exits, as it would on a desktop:
  # it is ended here, through its API, then by the PID of the listener it holds.
  if [ -n "${ZV_CLIENT_NS:-}" ]; then
    in_client curl -s -m 3 -H 'Content-Type: application/json' --data-binary '{}' "$api/shutdown" >/dev/null 2>&1
    for _ in $(seq 1 50); do backend_pid >/dev/null || break; sleep 0.1; done
    # Only the copy this test runs, should it still hold the port.
    pid=$(backend_pid) && [ "$(readlink "/proc/$pid/exe")" = "$work/bin/zelvane-service" ] && kill -KILL "$pid"
  fi
  testbed_down
  [ -n "${ZV_KEEP:-}" ] && cp -r "$work/." "$ZV_KEEP"
  rm -rf "$work"
}
backend_pid() {
  in_client ss -ltnpH 'sport = :56543' | grep -o 'pid=[0-9]*' | head -n1 | cut -d= -f2 | grep .
}
trap cleanup EXIT

start_gateway
[ "$failures" -eq 0 ] || exit 1
cat >"$work/organisations.json" <<JSON
{"organisations": [
 {"domain": "demo.zelvane.test", "short_names": ["demo"], "type": "serverlist",
  "serverlist": {"version": "1", "servers": [
   {"id": 1, "isauto": true, "name": "边缘网关", "name_en": "Edge gateway", "serverName": "$ZV_PHYSICAL_GATEWAY", "serverPort": 4433}]}}]}
JSON
testbed_start "$ZV_CLIENT_NS" "$work/cloud.out" "$bin/zelvane-dev-cloud" --organisations "$work/organisations.json" \
  --state-dir "$work/cloud"
testbed_wait_for "$work/cloud.out" "ZELVANE_DEV_CLOUD_CONTROL=" || { fail "the cloud did not start"; exit 1; }
read -ra cloud_env <<<"$(grep -m1 '^ZELVANE_LOOKUP_URLS=' "$work/cloud.out")"
export "${cloud_env[@]}"

# The client and the backend it starts from its own folder, so the backend's log lands in $work.
mkdir -p "$work/bin"
cp "$bin/zelvane_client" "$bin/zelvane-service" "$work/bin/"
mkdir -p "$artefacts"
in_client env ZV_JOURNEY_DOMAIN=demo ZV_JOURNEY_COMPLETE_DOMAIN=demo.zelvane.test ZV_JOURNEY_USER=alice \
  ZV_JOURNEY_PASSWORD="$password" ZV_JOURNEY_PING="$ZV_SERVICE_ADDR" ZV_JOURNEY_BACKEND_LOG="$work/bin/logs/backend.log" \
  /usr/bin/python3 "$here/journey_test.py" "$work/bin/zelvane_client" "$artefacts" "$mode" "$rounds"
result=$?
[ "$failures" -eq 0 ] || result=1
exit "$result"
