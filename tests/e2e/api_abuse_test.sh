#!/usr/bin/env bash
# Abuse of zelvane-service's local API by an unprivileged local user, in the namespace test bed.
# A user made for the test (not root, not the starting user, not in group zelvane) runs
# tests/e2e/api_abuse.py, which
#   - sends routing and kill switch changes and shutdown requests and closes each connection right
#     after the send, so that the service looks up a peer socket that is gone (after 3,000
#     throw-away connections);
#   - holds 300 idle connections to the HTTP port, then 1,100 to the WebSocket port.
# The service must keep its PID, routing and kill switch settings, serve root on both ports within
# its connection caps and without flooding its log. Then root sends deeply nested bodies and a body
# with a NUL and garbage after the document: each gets its route's answer to an invalid body, and
# the memory stays as it was.
# Usage: api_abuse_test.sh <bin dir>   (needs root; exits 77 to be reported as skipped)
set -uo pipefail

bin=${1:?usage: api_abuse_test.sh <bin dir>}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/netns-testbed.sh"
source "$here/api_lib.sh"
testbed_require_root || exit 77
for tool in curl jq useradd userdel prlimit setpriv /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing" >&2; exit 77; }
done
http_port=56543
ws_port=56544
# Per user and port the service holds at most this many connections; a little room on top for
# root's own requests and what the service opens by itself.
per_user_cap=32
descriptor_room=16

work=$(mktemp -d)
chmod 711 "$work"  # the attacker reads its script below; the rest stays root's
events_file="$work/events"
testbed_up
stranger="zva${ZV_ID}"
holder_pids=()
cleanup() {
  set +e
  local pid
  for pid in "${holder_pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  testbed_down
  userdel "$stranger" 2>/dev/null
  [ -n "${ZV_KEEP:-}" ] && cp -r "$work/." "$ZV_KEEP"
  rm -rf "$work"
}
trap cleanup EXIT

useradd --system --no-create-home --shell /usr/sbin/nologin "$stranger" || { fail "useradd"; exit 1; }
mkdir -m 755 "$work/attacker" && install -m 644 "$here/api_abuse.py" "$work/attacker/"
# The attacker, in the client namespace as the stranger, with room for its sockets (the service's
# own limit stays what the test bed gives it). ip netns exec, prlimit and setpriv each exec the
# next, so a background attacker's $! is the python process itself.
attacker=(ip netns exec "$ZV_CLIENT_NS" prlimit --nofile=4096:4096
  setpriv --reuid="$stranger" --regid="$stranger" --clear-groups /usr/bin/python3 -I "$work/attacker/api_abuse.py")
# hold <name> <count> <port>: the stranger's idle connections, held until release.
hold() {
  mkfifo "$work/$1.fifo"
  "${attacker[@]}" hold "$2" "$3" <"$work/$1.fifo" >"$work/$1.out" 2>&1 &
  holder_pid=$!
  holder_pids+=("$holder_pid")
  exec {holder_fd}>"$work/$1.fifo"
  testbed_wait_for "$work/$1.out" "held " 30 || fail "$1: the connections were not opened: $(cat "$work/$1.out")"
  [ "$(awk '/^Uid:/ {print $2}' "/proc/$holder_pid/status")" = "$(id -u "$stranger")" ] ||
    fail "$1: the holder does not run as the stranger"
  echo "$1: $(head -n1 "$work/$1.out")"
}
release() {
  exec {holder_fd}>&-
  wait "$holder_pid"
  echo "$1: $(tail -n1 "$work/$1.out")"
}

# Under the sanitizer run (scripts/sanitize.sh sets ZELVANE_SANITIZED) every memory access is
# checked, which makes a request several times slower, and AddressSanitizer's allocator keeps freed
# memory in its quarantine and size-class caches, with the shadow of all it touched: 40 nested
# bodies raise the service's RSS by about 30 MB there, levelling off after some 80 (measured with
# a 4 MB quarantine too). There the latency bound is five times as long and the RSS bound 64 MB,
# which only catches gross growth; the plain run keeps its 0.1 s and 10 MB.
health_limit=0.1
rss_growth_limit_kb=10240
if [ -n "${ZELVANE_SANITIZED:-}" ]; then
  health_limit=0.5
  rss_growth_limit_kb=65536
fi

# The service gets the descriptors a plain start leaves (the soft limit of 1024), whatever this
# shell's limit is, so that the flood would reach the end of them without the caps.
start_limited_service() {
  start_service "$1" || exit 1
  prlimit --pid "$service_pid" --nofile=1024:1024 || fail "prlimit on the service"
}
service_out="$work/service.out"
start_limited_service "$service_out"
service_log="$work/bin/logs/backend.log"
descriptors() { ls "/proc/$service_pid/fd" | wc -l; }
log_lines() { cat "$service_log"* "$service_out" 2>/dev/null | wc -l; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$service_pid/status"; }
echo "service descriptor limit (soft hard): $(awk '/^Max open files/ {print $4, $5}' "/proc/$service_pid/limits")"
# Root's health request while the stranger attacks: code and seconds.
timed_health() {
  in_client curl -s -o /dev/null --max-time 5 -w '%{http_code} %{time_total}' "$api/health"
}
# post_file PATH FILE: prints the status and the answer's "error.message" on one line.
post_file() {
  local answer
  answer=$(in_client curl -s -w '\n%{http_code}' -H 'Content-Type: application/json' --data-binary @"$2" "$api$1")
  echo "${answer##*$'\n'} $(jq -r '.error.message // .message // empty' <<<"${answer%$'\n'*}" 2>/dev/null)"
}
# Root sets a known routing mode and keeps what the service reports in routing_before.
set_known_routing() {
  call POST /settings/routing '{"mode":"ipfilter"}'
  expect_json "root sets the routing mode" '.success'
  routing_before=$(routing_now)
}
routing_now() { call GET /settings/routing; echo "HTTP $status $(jq -c .data <<<"$body")"; }
# The service was shut down by an attack: once its process has ended (or is ended), a new one
# serves the remaining checks.
restart_if_gone() {
  call GET /health
  [ "$status" = 200 ] && return 0
  for _ in $(seq 1 100); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$service_pid" 2>/dev/null
  wait "$service_pid" 2>/dev/null
  service_out="$work/service-$1.out"
  start_limited_service "$service_out"
  echo "service restarted after $1 (PID $service_pid)"
}

# --- 1. Requests sent and closed at once, after a churn of throw-away connections ---
set_known_routing
"${attacker[@]}" churn 3000 "$http_port" || fail "attacker churn"
"${attacker[@]}" race routing 100 || fail "attacker race routing"
routing_after=$(routing_now)
[ "$routing_after" = "$routing_before" ] ||
  fail "the stranger's closed connections changed the routing: [$routing_before] became [$routing_after]"
call POST /settings/killswitch '{"enabled":true}'
expect_json "root turns the kill switch on" '.success'
"${attacker[@]}" race killswitch 100 || fail "attacker race killswitch"
call GET /settings/killswitch
expect_json "the kill switch after the stranger's race" '.data.enabled == true'
"${attacker[@]}" race shutdown 100 || fail "attacker race shutdown"
# A shutdown that got through stops the answers within a moment and ends the process soon after.
sleep 1
call GET /health
[ "$status" = 200 ] || fail "the service no longer answers after the race (health: HTTP $status)"
kill -0 "$service_pid" 2>/dev/null || fail "the service's process (PID $service_pid) ended"
grep -q '"custom_routes":"203.0.113.0/24"' "$service_log" && fail "a routing change of the stranger ran"
grep -q "Shutdown requested via API" "$service_log" && fail "a shutdown request of the stranger ran"
restart_if_gone "the race"

# --- 2. Idle connections of the stranger on the HTTP port ---
fds_idle=$(descriptors)
hold http-idle 300 "$http_port"
latencies=()
for _ in 1 2 3 4 5; do
  read -r code seconds <<<"$(timed_health)"
  latencies+=("$seconds")
  [ "$code" = 200 ] || fail "health while 300 connections of the stranger are held: HTTP $code"
  awk -v s="$seconds" -v limit="$health_limit" 'BEGIN { exit !(s < limit) }' ||
    fail "health while 300 connections are held took $seconds s (limit $health_limit s)"
done
fds_http=$(descriptors)
echo "health under 300 held HTTP connections: ${latencies[*]} s; service descriptors $fds_idle before, $fds_http while held"
[ "$fds_http" -le $((fds_idle + per_user_cap + descriptor_room)) ] ||
  fail "the stranger's held HTTP connections: the service holds $fds_http descriptors ($fds_idle before)"
release http-idle

# --- 3. Idle connections of the stranger on the WebSocket port ---
lines_before=$(log_lines)
fds_idle=$(descriptors)
hold ws-flood 1100 "$ws_port"
read -r code seconds <<<"$(timed_health)"
[ "$code" = 200 ] || fail "health while 1,100 WebSocket connections are held: HTTP $code"
body=$(in_client timeout 10 "$bin/zelvane-events" --clients 1 --seconds 2 2>&1)
expect_json "root's WebSocket client while 1,100 are held" '.connected == 1 and .closed_early == 0'
fds_ws=$(descriptors)
lines_added=$(($(log_lines) - lines_before))
echo "under 1,100 held WebSocket connections: health $code in $seconds s, root's WebSocket client $body," \
  "service descriptors $fds_idle before, $fds_ws while held, $lines_added log lines added"
[ "$fds_ws" -le $((fds_idle + per_user_cap + descriptor_room)) ] ||
  fail "the stranger's held WebSocket connections: the service holds $fds_ws descriptors ($fds_idle before)"
[ "$lines_added" -lt 100 ] || fail "the flood added $lines_added log lines: $(tail -n 3 "$service_log")"
release ws-flood

# --- 4. Bodies of an allowed caller: deep nesting, bytes after the document ---
printf '%*s' 100000 '' | tr ' ' '[' >"$work/nested"
printf '%*s' 100000 '' | tr ' ' ']' >>"$work/nested"
rss_before=$(rss_kb)
# A login's answer to a body it cannot read is a failed login ("Invalid request body").
codes=$(for _ in $(seq 1 40); do post_file /login "$work/nested"; done | sort | uniq -c | xargs)
rss_after=$(rss_kb)
echo "40 bodies of 100,000 nested arrays: answers [$codes]; service RSS $rss_before kB before, $rss_after kB after"
[[ "$codes" == "40 200 "*"Invalid request body" ]] || fail "nested bodies: answers [$codes] instead of 40 invalid bodies"
[ $((rss_after - rss_before)) -le "$rss_growth_limit_kb" ] ||
  fail "nested bodies: RSS grew from $rss_before to $rss_after kB (limit $rss_growth_limit_kb kB)"
set_known_routing
printf '{"mode":"all"}\0garbage' >"$work/trailing"
answer=$(post_file /settings/routing "$work/trailing")
[ "$answer" = "400 Invalid routing settings" ] || fail "a body with a NUL and garbage after the document: [$answer]"
routing_after=$(routing_now)
[ "$routing_after" = "$routing_before" ] ||
  fail "the body with a NUL changed the routing: [$routing_before] became [$routing_after]"

# --- 5. Shutdown through the API as root ---
call POST /shutdown
expect_json "shutdown" '.success'
wait "$service_pid"
service_rc=$?
[ "$service_rc" -eq 0 ] || fail "service exit code after shutdown: $service_rc"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "API abuse: all checks passed"
