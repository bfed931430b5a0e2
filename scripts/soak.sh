#!/usr/bin/env bash
# Soak test of zelvane-service in the namespace test bed (root): continuous traffic through the
# tunnel with a new session every minute, driven through the local API. Samples the service's
# resident memory, threads and descriptors every 10 s (CSV), and at the end checks that they stayed
# flat: the first full minute against the last. With programs built under AddressSanitizer
# (scripts/sanitize.sh builds build-asan/bin) LeakSanitizer runs at the service's exit and any
# report fails the soak; resident memory is then not judged (the sanitizer's quarantine grows it).
#
#   scripts/soak.sh [minutes] [bin dir]      defaults: 30, build/bin
#   SOAK_RATE=50M   iperf3's target rate     SOAK_OUT=DIR   keeps the samples and logs there
set -uo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-30}
bin=$(realpath "${2:-build/bin}")
rate=${SOAK_RATE:-50M}
source scripts/netns-testbed.sh
source tests/e2e/api_lib.sh
testbed_require_root || exit 1

work=$(mktemp -d)
out=${SOAK_OUT:-$work/out}
mkdir -p "$out" "$work/reports"
chmod 1777 "$work/reports"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$work/reports/report"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$work/reports/report"
events_file="$out/events"
password="Soak-zv3-$RANDOM$RANDOM"
testbed_up --service
trap 'set +e; testbed_down; rm -rf "$work"' EXIT

testbed_start "$ZV_GATEWAY_NS" "$out/gateway.out" "$bin/zelvane-gateway" --listen "$ZV_PHYSICAL_GATEWAY:4433" \
  --user "alice:$password" --pool 198.18.0.0/24 --tun zvgw0 --dns 198.18.0.1 --log "$out/gateway.log"
testbed_wait_for "$out/gateway.log" '"message":"Gateway listening"' || { echo "gateway did not start" >&2; exit 1; }
testbed_start "$ZV_SERVICE_NS" "$out/iperf-server.out" iperf3 -s -B "$ZV_SERVICE_ADDR" -p 5201
before_all=$(snapshot_all)
start_service "$out/service.out" || exit 1
testbed_start "$ZV_CLIENT_NS" "$events_file" "$bin/zelvane-events"
load_server_list 0b7e3c2d-4f5a-4b6c-8d9e-1a2b3c4d5e6f

sample() {  # elapsed seconds, session, RSS KiB, threads, descriptors
  local status="/proc/$service_pid/status"
  printf '%s,%s,%s,%s,%s\n' "$(($(date +%s) - started))" "$session" "$(awk '/^VmRSS:/ {print $2}' "$status")" \
    "$(awk '/^Threads:/ {print $2}' "$status")" "$(ls "/proc/$service_pid/fd" | wc -l)" >>"$out/samples.csv"
}
echo "seconds,session,rss_kib,threads,fds" >"$out/samples.csv"
started=$(date +%s)
session=0
bytes=0
while [ $(($(date +%s) - started)) -lt $((minutes * 60)) ]; do
  session=$((session + 1))
  call POST /connect '{"server_id":"1","username":"alice","password":"'"$(encode "$password")"'"}'
  expect_json "connect #$session" '.success'
  # 50 s of traffic, sampled every 10 s, then the session ends and the next begins.
  in_client iperf3 -c "$ZV_SERVICE_ADDR" -p 5201 -t 50 -b "$rate" -J >"$work/iperf.json" &
  iperf=$!
  for _ in 1 2 3 4 5; do sleep 10; sample; done
  wait "$iperf" || fail "traffic of session #$session"
  bytes=$((bytes + $(jq '.end.sum_received.bytes // 0' "$work/iperf.json")))
  disconnect
  sleep 2
  sample
done
call POST /shutdown
expect_json "shutdown" '.success'
wait "$service_pid"
rc=$?
[ "$rc" -eq 0 ] || fail "the service ended with exit code $rc"
expect_same "after the soak" "$before_all" "$(snapshot_all)"
for report in "$work"/reports/report*; do
  [ -e "$report" ] || continue
  fail "sanitizer report $(basename "$report"):"
  cat "$report" >&2
done

# Flat: the samples of the last minute against those of the first full one (the first minute
# builds the pools and, with the first logged error, the debug-information index).
# AddressSanitizer holds freed memory in its quarantine (up to 256 MB), so a sanitized build's
# resident memory rises for reasons of its own: only threads and descriptors are judged then.
sanitized=0
grep -qa __asan_init "$bin/zelvane-service" && sanitized=1
python3 - "$out/samples.csv" "$bytes" "$sanitized" <<'PY' || fail "resources grew"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
sessions = sorted({int(r["session"]) for r in rows})
if len(sessions) < 3:
    sys.exit("too short: at least 3 sessions are needed")
def at(session):
    return [r for r in rows if int(r["session"]) == session]
first, last = at(sessions[1]), at(sessions[-1])
def peak(rs, key):
    return max(int(r[key]) for r in rs)
report = {k: (peak(first, k), peak(last, k)) for k in ("rss_kib", "threads", "fds")}
print(f"{len(sessions)} sessions, {len(rows)} samples, {int(sys.argv[2]) / 1e9:.1f} GB through the tunnel")
for key, (a, b) in report.items():
    print(f"{key}: session 2 peak {a}, last session peak {b}")
# A leak of one packet buffer per packet or a thread or descriptor per session shows here.
bad = []
if sys.argv[3] == "0" and report["rss_kib"][1] > report["rss_kib"][0] * 1.10 + 2048:
    bad.append("resident memory")
if report["threads"][1] > report["threads"][0]:
    bad.append("threads")
if report["fds"][1] > report["fds"][0]:
    bad.append("descriptors")
sys.exit(", ".join(bad) + " grew" if bad else 0)
PY
echo "samples: $out/samples.csv"
if [ "$failures" -ne 0 ]; then
  echo "soak: $failures check(s) failed" >&2
  exit 1
fi
echo "soak: passed"
