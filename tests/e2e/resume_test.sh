#!/usr/bin/env bash
# Resume from sleep in the namespace test bed: zelvane-service on a system bus of the test's own
# (a private dbus-daemon) where a stand-in for logind owns org.freedesktop.login1. While a session
# is up, logind's PrepareForSleep(true)/(false) must bring "reconnect_required" with the reason
# "system_resumed" on the event channel within a second; the same signal from a connection that
# does not own the name must bring nothing; while no session is up, neither does logind's.
# Usage: resume_test.sh <bin dir>   (needs root; exits 77 to be reported as skipped)
set -uo pipefail

bin=${1:?usage: resume_test.sh <bin dir>}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/netns-testbed.sh"
source "$here/api_lib.sh"
testbed_require_root || exit 77
for tool in curl jq dbus-daemon gdbus; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing" >&2; exit 77; }
done
/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null || { echo "SKIP: python3-gi missing" >&2; exit 77; }

work=$(mktemp -d)
events_file="$work/events"
password="Resume-zv7-secret"
testbed_up --service
trap 'set +e; testbed_down; [ -n "${ZV_KEEP:-}" ] && cp -r "$work/." "$ZV_KEEP"; rm -rf "$work"' EXIT

# A system bus as Debian's is in what matters here: only root owns names, everyone may signal.
cat >"$work/system-bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <allow send_type="signal"/>
    <allow send_destination="*"/>
    <allow receive_type="*"/>
  </policy>
  <policy user="root">
    <allow own="*"/>
  </policy>
</busconfig>
XML
testbed_start "$ZV_CLIENT_NS" "$work/bus.address" dbus-daemon --config-file="$work/system-bus.conf" --nofork --print-address
for _ in $(seq 1 50); do [ -s "$work/bus.address" ] && break; sleep 0.1; done
bus_address=$(head -n1 "$work/bus.address")
[ -n "$bus_address" ] || { fail "dbus-daemon did not start"; exit 1; }
export DBUS_SYSTEM_BUS_ADDRESS=$bus_address

testbed_start "$ZV_CLIENT_NS" "$work/logind.out" "$here/logind_standin.py" "$bus_address" "$work/logind.record"
logind_pid=$ZV_LAST_PID
testbed_wait_for "$work/logind.record" '"ready": true' || { fail "the logind stand-in did not own its name"; exit 1; }
sleep_and_wake() {  # one PrepareForSleep(true)/(false) pair from logind; waits until it was sent
  local sent
  sent=$(grep -c resumed "$work/logind.record")
  kill -USR1 "$logind_pid"
  testbed_wait_for "$work/logind.record" "\"resumed\": $((sent + 1))" || fail "the logind stand-in did not signal"
}
forged_sleep_and_wake() {  # the same pair from a connection of its own, which does not own the name
  local sleeping
  for sleeping in true false; do
    in_client gdbus emit --system --object-path /org/freedesktop/login1 \
      --signal org.freedesktop.login1.Manager.PrepareForSleep "$sleeping" || fail "gdbus emit $sleeping"
  done
}
# wait_log <n-th occurrence> <text>: the service's own log lines.
wait_log() {
  for _ in $(seq 1 100); do
    [ "$(grep -cF -- "$2" "$work/service.out")" -ge "$1" ] && return 0
    sleep 0.05
  done
  fail "log line [$2] #$1 never came"
}
resumed='.event == "reconnect_required" and .data.reason == "system_resumed"'

start_gateway
start_service || exit 1
grep -q '"message":"Resume watcher subscribed to logind'"'"'s sleep signal".*"logind_owner":":1\.' "$work/service.out" ||
  fail "the service did not find logind on the test's bus: $(grep -i resume "$work/service.out")"
testbed_start "$ZV_CLIENT_NS" "$events_file" "$bin/zelvane-events"
wait_event "first event" 1 '.event == "status"'

# Never connected: the resume is seen and asks for nothing.
sleep_and_wake
wait_log 1 "System resumed from sleep with no session up, nothing to do"

load_server_list 6c9f3e5a-2d4b-4f7c-9e0a-3b4c5d6e7f8a
connect_body='{"server_id":"1","username":"alice","password":"'"$(encode "$password")"'"}'
call POST /connect "$connect_body"
expect_json "connect" '.success'

# A stranger's signal first, then logind's: the bus keeps their order, so when logind's notice
# has come, the stranger's would have come before it.
forged_sleep_and_wake
started=$(date +%s%N)
sleep_and_wake
if wait_event "reconnect_required after logind's resume" 1 "$resumed" 1; then
  echo "resume: reconnect_required $(( ($(date +%s%N) - started) / 1000000 )) ms after the signal was sent"
fi
wait_log 1 "Ignored a sleep signal from a connection that is not logind"
[ "$(count_events "$resumed")" -eq 1 ] || fail "the stranger's signal counted: $(jq -c "select($resumed)" "$events_file")"
jq -e "select($resumed) | .data.message | test(\"resumed from sleep\")" "$events_file" >/dev/null ||
  fail "the notice does not say why"

# What the UI does on the notice: a new session in place of the dead one.
call POST /connect "$connect_body"
expect_json "reconnect after the notice" '.success'
disconnect

# Disconnected: logind's resume asks for nothing. A new session's "connected" status comes after
# anything the resume would have sent.
sleep_and_wake
wait_log 2 "System resumed from sleep with no session up, nothing to do"
connected_before=$(count_events '.event == "status" and .data.status == "connected"')
call POST /connect "$connect_body"
expect_json "connect after the idle resume" '.success'
wait_event "connected after the idle resume" $((connected_before + 1)) '.event == "status" and .data.status == "connected"'
[ "$(count_events "$resumed")" -eq 1 ] || fail "a resume while disconnected asked for a reconnect"
disconnect

if [ "$failures" -ne 0 ]; then
  echo "resume_test: $failures failure(s)" >&2
  exit 1
fi
echo "resume_test: ok"
