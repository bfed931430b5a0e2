#!/usr/bin/env bash
# What an ERROR line costs the running zelvane-service: its resident memory before and after the
# first ERROR line of the process, its peak through a session in which ERROR lines are logged, and
# the API round trip of a request that logs one ERROR line (the first of the process, and the
# median of later ones) beside the same route refusing a body without logging an error; and the
# ERROR lines of start-up, login and connect, and the warnings of a clean shutdown (both none).
# Not part of the tests. Usage (as root): bench/service_error_line.sh [bin dir]   REQUESTS=50
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/bin}" && pwd)
requests=${REQUESTS:-50}
source "$here/../scripts/netns-testbed.sh"
source "$here/../tests/e2e/api_lib.sh"
testbed_require_root || exit 1

work=$(mktemp -d)
chmod 755 "$work"
password="bench-$$"
testbed_up --service
trap 'testbed_down; rm -rf "$work"' EXIT

rss_kb() { awk "/^$1:/ {print \$2}" "/proc/$service_pid/status"; }
# round_trip_ms BODY: the API round trip of POST /servers/provider with BODY, in milliseconds.
round_trip_ms() {
  in_client curl -s -o /dev/null -w '%{time_total}' -H 'Content-Type: application/json' --data-binary "$1" \
    "$api/servers/provider" | awk '{printf "%.3f", $1 * 1000}'
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
logged_at() { cat "$work"/bin/logs/*.log 2>/dev/null | grep -c "\"level\":\"$1\""; }

start_gateway
start_service || exit 1
uuid=$(cat /proc/sys/kernel/random/uuid)
load_server_list "$uuid"
call POST /login '{"username":"alice","password":"'"$(encode "$password")"'"}'
call POST /connect '{"server_id":"1","username":"alice","password":"'"$(encode "$password")"'"}'
expect_json "connect" '.success' || exit 1
in_client ping -c 20 -i 0.05 -q "$ZV_SERVICE_ADDR" >/dev/null || fail "ping through the tunnel"

errors_before=$(logged_at ERROR)
rss_before=$(rss_kb VmRSS)
first=$(round_trip_ms '{"url":""}')
rss_after=$(rss_kb VmRSS)
logged=()
refused=()
for _ in $(seq 1 "$requests"); do
  logged+=("$(round_trip_ms '{"url":""}')")
  refused+=("$(round_trip_ms '{"url":')")
done
errors_after=$(logged_at ERROR)
disconnect
peak=$(rss_kb VmHWM)
warnings_before=$(logged_at WARN)
call POST /shutdown ''
for _ in $(seq 1 100); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
warnings_at_shutdown=$(($(logged_at WARN) - warnings_before))

logged_median=$(printf '%s\n' "${logged[@]}" | median)
refused_median=$(printf '%s\n' "${refused[@]}" | median)
printf 'ERROR lines: %d logged by start-up, login, connect and traffic; %d by the requests\n' "$errors_before" \
  $((errors_after - errors_before))
printf 'warnings logged by the clean shutdown: %d\n' "$warnings_at_shutdown"
printf 'service RSS: %d kB before the first ERROR line, %d kB after it (%+d kB); peak through the session %d kB\n' \
  "$rss_before" "$rss_after" $((rss_after - rss_before)) "$peak"
printf 'round trip, request logging one ERROR line: first %s ms, median of %d later %s ms\n' "$first" "$requests" \
  "$logged_median"
printf 'round trip, same route refusing the body (no ERROR line): median %s ms; ratio %.2f\n' "$refused_median" \
  "$(awk -v a="$logged_median" -v b="$refused_median" 'BEGIN {print (b > 0) ? a / b : 0}')"
exit $((failures > 0))
