#!/usr/bin/env bash
# Load on the local API of zelvane-service in the namespace test bed: wrk with 100 connections
# against /api/health and /api/status, a client that never finishes its headers, more connections
# than the cap, and 200 WebSocket clients reading the events of a session while traffic flows.
# The service must answer every request, cut the slow client at its read time-out, stay within its
# descriptors, keep every WebSocket client served, and end with nothing left open.
# Usage: api_load_test.sh <bin dir>   (needs root; exits 77 to be reported as skipped)
#   LOAD_SECONDS=30 (each wrk run), WS_CLIENTS=200
set -uo pipefail

bin=${1:?usage: api_load_test.sh <bin dir>}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/netns-testbed.sh"
source "$here/api_lib.sh"
testbed_require_root || exit 77
for tool in curl jq iperf3 wrk python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing" >&2; exit 77; }
done
seconds=${LOAD_SECONDS:-30}
ws_clients=${WS_CLIENTS:-200}

work=$(mktemp -d)
events_file="$work/events"
password="Load-zv4-secret"
testbed_up --service
trap 'set +e; testbed_down; rm -rf "$work"' EXIT

start_gateway
start_service || exit 1
# The adapter is opened by the first session and kept: one session first, so that what stays open
# afterwards is the baseline.
load_server_list 8d2f4c1a-7e3b-4a5c-9d6e-0f1a2b3c4d5e
call POST /connect '{"server_id":"1","username":"alice","password":"'"$(encode "$password")"'"}'
expect_json "first connect" '.success'
disconnect
descriptors() { ls "/proc/$service_pid/fd" | wc -l; }
descriptor_targets() { for fd in /proc/"$service_pid"/fd/*; do readlink "$fd"; done | sed 's/[0-9]\+/N/g' | sort | uniq -c; }
fds_before=$(descriptors)
targets_before=$(descriptor_targets)

# A client that sends half its headers and then nothing: the service must close it at its read
# time-out (15 s), whatever else is going on. Runs beside the first wrk run.
in_client python3 - >"$work/slow" <<'PY' &
import socket, time
s = socket.create_connection(("127.0.0.1", 56543))
s.sendall(b"GET /api/health HTTP/1.1\r\nHost: localhost\r\n")
start = time.monotonic()
s.settimeout(40)
try:
    while s.recv(4096):
        pass
    print(f"{time.monotonic() - start:.1f}")
except socket.timeout:
    print("open")
PY
slow_pid=$!

for path in health status; do
  in_client wrk -t 2 -c 100 -d "${seconds}s" --latency "$api/$path" >"$work/wrk-$path" 2>&1 || fail "wrk /api/$path failed"
  requests=$(awk '/requests in/ {print $1}' "$work/wrk-$path")
  grep -q "Socket errors" "$work/wrk-$path" && fail "wrk /api/$path: $(grep 'Socket errors' "$work/wrk-$path")"
  grep -q "Non-2xx" "$work/wrk-$path" && fail "wrk /api/$path: $(grep 'Non-2xx' "$work/wrk-$path")"
  [ "${requests:-0}" -gt 0 ] || fail "wrk /api/$path: no requests"
  echo "wrk /api/$path, 100 connections, ${seconds} s: $(awk '/Requests\/sec/ {print $2}' "$work/wrk-$path") requests/s," \
    "p50 $(awk '$1 == "50%" {print $2}' "$work/wrk-$path"), p99 $(awk '$1 == "99%" {print $2}' "$work/wrk-$path"), $requests requests"
done
wait "$slow_pid"
slow=$(cat "$work/slow")
if [ "$slow" = open ] || ! python3 -c "import sys; sys.exit(not 13 <= float('$slow') <= 25)" 2>/dev/null; then
  fail "a client with unfinished headers was closed after [$slow] s instead of the 15 s read time-out"
else
  echo "unfinished headers: closed after $slow s"
fi

# Far more connections than the cap: the service closes those beyond it at once and stays within
# its descriptors; once they are gone it answers again.
in_client python3 - "$service_pid" >"$work/flood" <<'PY'
import os, socket, sys, time
held = []
for _ in range(600):
    try:
        held.append(socket.create_connection(("127.0.0.1", 56543), timeout=2))
    except OSError:
        pass
time.sleep(1)
print(len(held), len(os.listdir(f"/proc/{sys.argv[1]}/fd")))
for s in held:
    s.close()
PY
read -r opened fds_flood <"$work/flood"
echo "600 connections: $opened opened, the service held $fds_flood descriptors (before: $fds_before)"
[ "$fds_flood" -le $((fds_before + 256 + 8)) ] || fail "descriptors under a connection flood: $fds_flood"
sleep 1
call GET /health
[ "$status" = 200 ] || fail "health after the flood: HTTP $status"

# A session, and WebSocket clients reading its events while traffic flows.
call POST /connect '{"server_id":"1","username":"alice","password":"'"$(encode "$password")"'"}'
expect_json "connect" '.success and .message == "Connection successful"'
testbed_start "$ZV_SERVICE_NS" "$work/iperf-server.out" iperf3 -s -1 -B "$ZV_SERVICE_ADDR" -p 5201
in_client "$bin/zelvane-events" --clients "$ws_clients" --seconds 9 >"$work/ws-load" 2>&1 &
ws_pid=$!
sleep 1
in_client iperf3 -c "$ZV_SERVICE_ADDR" -p 5201 -t 6 >/dev/null || fail "iperf3 through the tunnel"
wait "$ws_pid" || fail "zelvane-events --clients failed: $(cat "$work/ws-load")"
body=$(cat "$work/ws-load")
echo "$ws_clients WebSocket clients during traffic: $body"
expect_json "WebSocket clients" '.connected == '"$ws_clients"' and .closed_early == 0 and .events.traffic.min >= 5'

disconnect
sleep 1
fds_after=$(descriptors)
[ "$fds_after" -le $((fds_before + 2)) ] ||
  fail "descriptors grew: $fds_before before, $fds_after after:$(diff <(echo "$targets_before") <(descriptor_targets) | sed 's/^/    /')"
echo "descriptors: $fds_before before the load, $fds_after after"

call POST /shutdown
expect_json "shutdown" '.success'
wait "$service_pid"
service_rc=$?
[ "$service_rc" -eq 0 ] || fail "service exit code after shutdown: $service_rc"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "API load: all checks passed"
