#!/usr/bin/env bash
# Faults and abuse against zelvane-service in the namespace test bed, driven through its local API
# as the desktop UI drives it: 100,000 malformed datagrams at the session's port, packets of a
# foreign session, a change of the default gateway while connected, SIGTERM in the middle of a
# connect, kill -9 and a crash while connected followed by a new start, and the log directory on a
# full filesystem. After each, the host's addresses, routes and DNS are as before the session and
# the next connect works. Last, no form of the password is in any log file, crash report, event or
# output of the service.
# Usage: faults_test.sh <bin dir>   (needs root; exits 77 to be reported as skipped)
#   GARBAGE=100000 (malformed datagrams sent while connected)
set -uo pipefail

bin=${1:?usage: faults_test.sh <bin dir>}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/netns-testbed.sh"
source "$here/api_lib.sh"
testbed_require_root || exit 77
for tool in curl jq python3 mount; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing" >&2; exit 77; }
done
garbage=${GARBAGE:-100000}

work=$(mktemp -d)
password="Faults-zv7-Kestrel"
wrong_password="Wrong-zv7-Osprey"
testbed_up --service
cleanup() {
  set +e
  testbed_down
  mountpoint -q "$work/bin/logs" && umount "$work/bin/logs"
  [ -n "${ZV_KEEP:-}" ] && cp -r "$work/." "$ZV_KEEP"
  rm -rf "$work"
}
trap cleanup EXIT

start_gateway

run=0
# A new run of the service with an events reader of its own; events_file is that run's.
start_run() {
  run=$((run + 1))
  start_service "$work/service-$run.out" || return 1
  events_file="$work/events-$run"
  testbed_start "$ZV_CLIENT_NS" "$events_file" "$bin/zelvane-events"
  wait_event "events of run $run" 1 '.event == "status"'
  load_server_list 5e0c9a1b-2d3f-4a6b-8c7d-9e0f1a2b3c4d
}
connect_session() {  # connect_session <label>; counts the events that would mean the session was lost
  call POST /connect '{"server_id":"1","username":"alice","password":"'"$(encode "$password")"'"}'
  expect_json "connect ($1)" '.success and .message == "Connection successful"'
  losses=$(count_events "$lost")
}
lost='.event == "reconnect_required" or (.event == "status" and .data.status == "disconnected")'
ping_through() { in_client ping -c 2 -i 0.2 -W 2 "$ZV_SERVICE_ADDR" >/dev/null || fail "ping through the tunnel ($1)"; }
expect_connected() {  # expect_connected <label>: still the same session, never told to reconnect
  call GET /status
  expect_json "$1: status" '.data.status == "connected"'
  [ "$(count_events "$lost")" -eq "$losses" ] || fail "$1: the session was lost: $(jq -c "select($lost)" "$events_file" | tail -1)"
  ping_through "$1"
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
resident_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
udp_counter() {  # udp_counter <name>: the client namespace's UDP counter of that name
  in_client awk -v name="$1" '$1 == "Udp:" { if (!n) { for (i = 2; i <= NF; i++) col[$i] = i; n = 1 } else print $col[name] }' /proc/net/snmp
}
# The service ends on its own after a signal or a shutdown request: wait_exit <expected code>.
wait_exit() {
  wait "$service_pid"
  local rc=$?
  [ "$rc" -eq "$1" ] || fail "run $run ended with exit code $rc, expected $1: $(tail -3 "$work/service-$run.out")"
}

before_all=$(snapshot_all)
start_run || exit 1
before_session=$(snapshot_ipv4)

# A refused login, and a login whose body is cut off after the password: neither may show it.
call POST /login '{"username":"alice","password":"'"$(encode "$wrong_password")"'"}'
expect_json "refused login" '.success == false and .error.error_type == "auth_failed"'
call POST /login '{"username":"alice","password":"'"$(encode "$password")"'"'
expect_json "a cut login body" '.success == false and .error.error_type == "invalid_request"'

connect_session "first"
ping_through "first session"

# Malformed datagrams from the gateway's own address and port: noise, cut packets, the session's
# header before noise. The session survives and the service's CPU stays bounded.
service_ticks=$(cpu_ticks "$service_pid")
rss_before=$(resident_kib "$service_pid")
received_before=$(udp_counter InDatagrams)
dropped_before=$(udp_counter RcvbufErrors)
started=$(date +%s.%N)
gateway_control garbage "$garbage"
for _ in $(seq 1 600); do
  [ "$("$bin/zelvane-gateway" control "$work/gateway.sock" status | jq .garbage_pending)" = 0 ] && break
  sleep 0.1
done
sleep 0.5
cpu=$(( $(cpu_ticks "$service_pid") - service_ticks ))
received=$(( $(udp_counter InDatagrams) - received_before ))
dropped=$(( $(udp_counter RcvbufErrors) - dropped_before ))
seconds=$(python3 -c "import time; print(f'{time.time() - $started:.1f}')")
echo "$garbage malformed datagrams: $received reached the service's socket, $dropped dropped by the kernel" \
  "(receive buffer full); the service used $(python3 -c "print($cpu / $(getconf CLK_TCK))") s of CPU in $seconds s;" \
  "resident memory $rss_before KiB before, $(resident_kib "$service_pid") KiB after"
[ "$received" -ge $((garbage / 10)) ] || fail "too few malformed datagrams reached the service: $received"
# Bounded: at most half a millisecond of CPU per datagram.
[ "$cpu" -le $(( (received / 2000 + 2) * $(getconf CLK_TCK) )) ] || fail "CPU for $received malformed datagrams: $cpu ticks"
expect_connected "after malformed datagrams"
# Counted, and logged at most once a second from the one source.
dropped_lines=$(grep -h '"message":"Dropped malformed datagrams"' "$work"/bin/logs/backend*.log | wc -l)
[ "$dropped_lines" -ge 1 ] || fail "malformed datagrams not logged"
[ "$dropped_lines" -le $(( ${seconds%.*} + 2 )) ] || fail "$dropped_lines log lines for $received malformed datagrams"

# Packets of a foreign session and with a broken signature are dropped; the session goes on. Each
# kind comes over a second after the source's previous line, so that its first one is logged.
sleep 1.1
for _ in 1 2 3; do gateway_control wrong-sid; done
sleep 1.1
for _ in 1 2 3; do gateway_control bad-signature; done
sleep 0.5
grep -qh '"reason":"ECHOREQUEST packet of another session"' "$work"/bin/logs/backend*.log ||
  fail "foreign session's packet not logged"
grep -qh '"reason":"ECHOREQUEST packet with an invalid signature"' "$work"/bin/logs/backend*.log ||
  fail "broken signature not logged"
expect_connected "after a foreign session's packets"

# The client namespace's default gateway changes while connected: the UI is asked to reconnect.
second_gateway=198.51.100.254
ip -n "$ZV_GATEWAY_NS" addr add "$second_gateway/24" dev "zv$ZV_ID-g"
in_client ip route replace default via "$second_gateway"
if wait_event "network change" 1 '.event == "reconnect_required" and .data.reason == "network_interface_change"' 45; then
  grep -q "^$ZV_PHYSICAL_GATEWAY via $second_gateway .*metric 5" <<<"$(in_client ip -4 route)" ||
    fail "the gateway's host route did not follow the new default gateway: $(in_client ip -4 route)"
fi
disconnect
in_client ip route replace default via "$ZV_PHYSICAL_GATEWAY"
ip -n "$ZV_GATEWAY_NS" addr del "$second_gateway/24" dev "zv$ZV_ID-g"
expect_same "after the network change" "$before_session" "$(snapshot_ipv4)"
connect_session "after the network change"
ping_through "after the network change"
disconnect

# SIGTERM while a connect waits for the gateway's answer: a graceful stop, the host as before.
gateway_control delay 3000
opened=$(grep -c '"message":"Session opened"' "$work/gateway.log")
in_client curl -s -m 20 -o /dev/null -X POST -H 'Content-Type: application/json' \
  --data-binary '{"server_id":"1","username":"alice","password":"'"$(encode "$password")"'"}' "$api/connect" &
connect_pid=$!
for _ in $(seq 1 100); do
  [ "$(grep -c '"message":"Session opened"' "$work/gateway.log")" -gt "$opened" ] && break
  sleep 0.05
done
kill -TERM "$service_pid"
wait_exit 0
wait "$connect_pid"
gateway_control reset
expect_same "after SIGTERM during a connect" "$before_all" "$(snapshot_all)"

start_run || exit 1
connect_session "after SIGTERM during a connect"
ping_through "after SIGTERM during a connect"

# kill -9 while connected: the kernel takes the adapter and its routes; the next start restores
# the resolver file before anything else.
kill -KILL "$service_pid"
wait_exit 137
start_run || exit 1
expect_same "after kill -9 and a new start" "$before_session" "$(snapshot_ipv4)"
grep -q "Restored the host's resolver file" "$work/bin/logs/backend.log" || fail "restore after kill -9 not logged"
connect_session "after kill -9"
ping_through "after kill -9"

# A crash while connected: a report, and the same recovery at the next start.
kill -SEGV "$service_pid"
wait_exit 139
report=$(ls "$work"/bin/logs/panic_reports/panic_*.log 2>/dev/null | head -1)
[ -n "$report" ] && grep -q "SIGSEGV" "$report" || fail "no crash report for SIGSEGV: ${report:-none}"
start_run || exit 1
expect_same "after a crash and a new start" "$before_session" "$(snapshot_ipv4)"
connect_session "after a crash"
ping_through "after a crash"
call POST /shutdown
wait_exit 0
expect_same "after the shutdown" "$before_all" "$(snapshot_all)"

# The log directory on a full filesystem: logging fails quietly, the service serves on, and it
# also starts with the filesystem full.
mv "$work/bin/logs" "$work/logs-earlier"
mkdir "$work/bin/logs"
mount -t tmpfs -o size=256k tmpfs "$work/bin/logs" || fail "mount tmpfs"
start_run || exit 1
dd if=/dev/zero of="$work/bin/logs/filler" bs=4k 2>/dev/null
[ "$(df --output=avail "$work/bin/logs" | tail -1)" -eq 0 ] || fail "the log filesystem is not full"
connect_session "with the log filesystem full"
ping_through "with the log filesystem full"
gateway_control garbage 2000
sleep 0.5
expect_connected "with the log filesystem full"
disconnect
call POST /shutdown
wait_exit 0
start_run || exit 1
connect_session "started with the log filesystem full"
ping_through "started with the log filesystem full"
disconnect
call POST /shutdown
wait_exit 0
# The console copy of the log goes on.
grep -q '"message":"Dropped malformed datagrams"' "$work/service-$((run - 1)).out" || fail "no log entries on the console"
cp -r "$work/bin/logs" "$work/logs-full"
rm -f "$work/logs-full/filler"
umount "$work/bin/logs"
expect_same "after the runs on a full log filesystem" "$before_all" "$(snapshot_all)"

# No form of either password anywhere: logs (rotated ones included), crash reports, events and
# what the service printed.
for secret in "$password" "$(encode "$password")" "$(printf %s "$password" | base64)" \
  "$wrong_password" "$(encode "$wrong_password")" "$(printf %s "$wrong_password" | base64)"; do
  found=$(grep -rlF -- "$secret" "$work/logs-earlier" "$work/logs-full" "$work"/events-* "$work"/service-*.out)
  [ -z "$found" ] || fail "password form [$secret] found in: $found"
done
echo "searched for the passwords: $(find "$work/logs-earlier" "$work/logs-full" -type f | wc -l) log files and reports," \
  "$(cat "$work"/events-* | wc -l) events, $run runs' output"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "faults: all checks passed"
