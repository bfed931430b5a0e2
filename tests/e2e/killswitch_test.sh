#!/usr/bin/env bash
# The kill switch of zelvane-service in the namespace test bed, through its local API. The gateway
# listens on its second address (203.0.113.1, outside the client's own subnet), so one address tells
# the block's two sides apart: a ping to it is traffic outside the tunnel and must get no answer
# while blocked, and the tunnel's own datagrams to its UDP port must still pass.
#   switch on, connected → gateway silent → "reconnect_required": blocked → the reconnect's
#   disconnect keeps the block (the local subnet still answers) → the gateway back, a connect
#   through the block: lifted → a CLOSE from the gateway: blocked → the user's disconnect: lifted
#   → blocked again, kill -9 of the backend: the table stays → the next start removes it.
# Usage: killswitch_test.sh <bin dir>   (needs root and nft; exits 77 to be reported as skipped)
set -uo pipefail

bin=${1:?usage: killswitch_test.sh <bin dir>}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/netns-testbed.sh"
source "$here/api_lib.sh"
testbed_require_root || exit 77
for tool in curl jq ping /usr/sbin/nft; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing" >&2; exit 77; }
done

work=$(mktemp -d)
events_file="$work/events"
password="Killswitch-zv3-secret"
uuid=6a2c9e41-7b3d-4f5a-8c1e-0d9b8a7f6e5d
gateway=$ZV_SERVICE_LINK_GATEWAY
testbed_up --service
trap 'set +e; testbed_down; [ -n "${ZV_KEEP:-}" ] && cp -r "$work/." "$ZV_KEEP"; rm -rf "$work"' EXIT

start_gateway "$gateway"

table_loaded() { in_client /usr/sbin/nft list table inet zelvane_killswitch >/dev/null 2>&1; }
answers() { in_client ping -c 1 -W 1 "$1" >/dev/null 2>&1; }
expect_blocked() {  # expect_blocked <label>
  table_loaded || fail "$1: no block table"
  answers "$gateway" && fail "$1: a ping outside the tunnel ($gateway) was answered"
}
expect_open() {  # expect_open <label>
  table_loaded && fail "$1: the block table is still loaded"
  answers "$gateway" || fail "$1: a ping to $gateway got no answer"
}
status_count() { count_events '.event == "status" and .data.status == "'"$1"'"'; }
connect() {
  call POST /connect '{"server_id":"1","username":"alice","password":"'"$(encode "$password")"'"}'
  expect_json "connect ($1)" '.success'
}
start_events() {
  events_file="$work/events-$1"
  testbed_start "$ZV_CLIENT_NS" "$events_file" "$bin/zelvane-events"
  wait_event "events reader $1" 1 '.event == "status"'
}

start_service || exit 1
start_events 1
load_server_list "$uuid" "$gateway"

call GET /settings/killswitch
expect_json "off by default" '.success and .data.enabled == false'
call POST /settings/killswitch '{"enabled":true}'
expect_json "switch on" '.success'
call GET /settings/killswitch
expect_json "read back" '.data.enabled == true'

connect "first"
answers "$ZV_SERVICE_ADDR" || fail "no answer through the tunnel"
expect_open "connected"

# A silent gateway: the heartbeat gives up and the backend asks for a reconnect.
gateway_control silent on
wait_event "heartbeat time-out" 1 '.event == "reconnect_required" and .data.reason == "heartbeat_timeout"' 45
expect_blocked "after reconnect_required"
# The reconnect begins with a disconnect of the lost session: the block stays, the subnet answers.
disconnected=$(status_count disconnected)
call POST /disconnect
wait_event "reconnect's disconnect" $((disconnected + 1)) '.event == "status" and .data.status == "disconnected"'
expect_blocked "after the reconnect's disconnect"
answers "$ZV_PHYSICAL_GATEWAY" || fail "the local subnet got no answer while blocked"
# The gateway back: the new session's handshake passes the block, and the session lifts it.
gateway_control silent off
connect "through the block"
expect_open "new session"
answers "$ZV_SERVICE_ADDR" || fail "no answer through the new session"

# A CLOSE from the gateway blocks; the user's disconnect lifts it.
disconnected=$(status_count disconnected)
gateway_control close
wait_event "session ended by CLOSE" $((disconnected + 1)) '.event == "status" and .data.status == "disconnected"'
expect_blocked "after CLOSE"
call POST /disconnect
expect_json "user's disconnect" '.success'
expect_open "after the user's disconnect"

# Killed while blocked: the block outlives the process, and the next start removes it.
connect "before kill"
disconnected=$(status_count disconnected)
gateway_control close
wait_event "second CLOSE" $((disconnected + 1)) '.event == "status" and .data.status == "disconnected"'
table_loaded || fail "no block table before kill"
kill -KILL "$service_pid"
wait "$service_pid" 2>/dev/null
table_loaded || fail "the block table went with the killed process"
start_service "$work/service-2.out" || exit 1
table_loaded && fail "the next start left the block table"
call GET /settings/killswitch
expect_json "off after a new start" '.data.enabled == false'
answers "$gateway" || fail "no answer after the new start"

if [ "$failures" -ne 0 ]; then
  echo "killswitch_test: $failures failure(s)" >&2
  exit 1
fi
echo "killswitch_test: ok"
