#!/usr/bin/env bash
# A whole session of zelvane-service driven only through its local HTTP API and WebSocket
# channel, as the desktop UI drives it, in the namespace test bed: encrypted server-list and
# IP-filter files loaded, a probing round, a refused and an accepted login, connect, traffic,
# a routing change, disconnect, a CLOSE from the gateway, a silent gateway, the protections of the
# local API, a second instance, and the shutdown request — after which the host is as before.
# Usage: api_session_test.sh <bin dir>   (needs root; exits 77 to be reported as skipped)
set -uo pipefail

bin=${1:?usage: api_session_test.sh <bin dir>}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/netns-testbed.sh"
source "$here/api_lib.sh"
testbed_require_root || exit 77
for tool in curl jq iperf3 useradd; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing" >&2; exit 77; }
done

work=$(mktemp -d)
events_file="$work/events"
password="Tr0ub4dor-zv9"
testbed_up --service
stranger="zvs${ZV_ID}"
cleanup() {
  testbed_down
  userdel "$stranger" 2>/dev/null
  [ -n "${ZV_KEEP:-}" ] && cp -r "$work/." "$ZV_KEEP"
  rm -rf "$work"
}
trap cleanup EXIT


# The gateway, and a second list entry that nobody answers (it must come out offline).
start_gateway

before_all=$(snapshot_all)
start_service || exit 1
expect_json "health" '.success and .data.status == "ok" and .data.version == "1.0.1"'
vpn_status=$(jq -r .data.vpn_status <<<"$body")
call GET /status
expect_json "status before any session" '.success and .data.status == "'"$vpn_status"'" and (.data | has("server") | not)'
testbed_start "$ZV_CLIENT_NS" "$events_file" "$bin/zelvane-events"
wait_event "first event of a new client" 1 '.event == "status"'
[ "$(head -n1 "$events_file" | jq -r '.event + " " + .data.status')" = "status $vpn_status" ] ||
  fail "a new client's first event: $(head -n1 "$events_file")"

# The files as the UI stores them.
uuid=3f1c2a7e-5b6d-4e8f-9a0b-1c2d3e4f5a6b
cat >"$work/servers.json" <<JSON
{"version":"7","serverlist":[
 {"id":1,"isauto":true,"name":"Gateway","name_en":"Gateway","serverName":"$ZV_PHYSICAL_GATEWAY","serverPort":4433},
 {"id":2,"isauto":true,"name":"Silent","name_en":"Silent","serverName":"$ZV_PHYSICAL_GATEWAY","serverPort":4499}]}
JSON
cat >"$work/ipfilter.json" <<'JSON'
{"version":"3","updated":true,"inclusive":["198.19.20.0/24"],"exclusive":["198.19.20.128/25"]}
JSON
"$bin/zelvane-config-file" encrypt --domain corp.example --type serverlist --version 7 --device-uuid "$uuid" \
  --in "$work/servers.json" --out "$work/servers.enc"
"$bin/zelvane-config-file" encrypt --domain corp.example --type ipfilter --version 3 --device-uuid "$uuid" \
  --in "$work/ipfilter.json" --out "$work/ipfilter.enc"

reload_servers='{"domain":"corp.example","version":"7","file_path":"'"$work/servers.enc"'","device_uuid":"'"$uuid"'"}'
call POST /serverlist/reload "$reload_servers"
expect_json "server-list reload" '.success and .data.need_reload and .data.service_type == "serverlist" and .data.version == "7"'
call POST /ipfilter/reload '{"domain":"corp.example","version":"3","file_path":"'"$work/ipfilter.enc"'","device_uuid":"'"$uuid"'"}'
expect_json "ip-filter reload" '.success and .data.operation == "reload" and .data.message == "IP Filter reload completed successfully"'
call GET /servers
expect_json "servers after reload" '[.data[].id] == ["1","2"] and all(.data[]; .isdefault == false)'

# A probing round. The reload started one of the directory's own; a request during it is answered
# "Ping operation already in progress", so ask until this one starts.
for _ in $(seq 1 100); do
  call POST /servers/ping
  [ "$(jq -r .message <<<"$body")" = "Server ping started" ] && break
  sleep 0.1
done
expect_json "ping request" '.success and .message == "Server ping started"'
wait_event "ping_start" 1 '.event == "ping_start"'
wait_event "ping_results" 1 '.event == "ping_results"'
wait_event "servers after the round" 1 '.event == "servers" and (.data | map(select(.id == "1"))[0].status == "online")'
wait_event "ping_complete" 1 '.event == "ping_complete"'
call GET /servers
expect_json "probed" '(.data[] | select(.id == "1") | .status == "online") and (.data[] | select(.id == "2") | .status == "offline")'

# A refused login is answered with 200 and the authentication error.
call POST /login '{"username":"alice","password":"'"$(encode wrong)"'"}'
expect_json "refused login" '.success == false and .error.error_type == "auth_failed" and (.error.error_code == 202 or (.error.error_code >= 2100 and .error.error_code <= 2199))'
before_session=$(snapshot_ipv4)
call POST /login '{"username":"alice","password":"'"$(encode "$password")"'"}'
expect_json "login" '.success and .message == "Login successful" and .data.best_server.id == "1"'
wait_event "login status" 1 '.event == "status" and .data.message == "Authentication successful, preparing to connect"'
[ "$(count_events '.event == "traffic"')" -eq 0 ] || fail "traffic events before any session"

# Connect.
call POST /connect '{"server_id":"1","username":"alice","password":"'"$(encode "$password")"'"}'
expect_json "connect" '.success and .message == "Connection successful" and .data.server.id == "1" and .data.interface_info.interface_name == "zv'"$ZV_ID"'-c" and .data.interface_info.local_ip == "'"$ZV_CLIENT_ADDR"'" and (.data.interface_info.tun_ip | startswith("198.18.0."))'
wait_event "connected status" 1 '.event == "status" and .data.status == "connected" and .data.connected_time > 0'
call GET /status
expect_json "status" '.data.status == "connected" and .data.server.id == "1"'
grep -q "dev ZelvaneTun" <<<"$(in_client ip route get "$ZV_SERVICE_ADDR")" || fail "$ZV_SERVICE_ADDR not routed into the tunnel"
session_resolv=$(in_client cat /etc/resolv.conf)
grep -q "^nameserver 198.18.0.1$" <<<"$session_resolv" || fail "session DNS not in effect: $session_resolv"

# The same installation started again while a session runs: refused before it touches the host
# (it would otherwise put back the resolver file it finds saved).
timeout 20 ip netns exec "$ZV_CLIENT_NS" "$work/bin/zelvane-service" >"$work/again.out" 2>&1
again_rc=$?
[ "$again_rc" -eq 1 ] || fail "second start of the same installation: exit code $again_rc"
grep -q "another instance is running" "$work/again.out" || fail "second start's reason: $(tail -3 "$work/again.out")"
[ "$(in_client cat /etc/resolv.conf)" = "$session_resolv" ] || fail "a second start changed the session's DNS"

# Traffic through the tunnel, and its events every second.
testbed_start "$ZV_SERVICE_NS" "$work/iperf-server.out" iperf3 -s -1 -B "$ZV_SERVICE_ADDR" -p 5201
sleep 0.3
traffic_before=$(count_events '.event == "traffic"')
in_client iperf3 -c "$ZV_SERVICE_ADDR" -p 5201 -t 3 >/dev/null || fail "iperf3 through the tunnel"
traffic_after=$(count_events '.event == "traffic"')
[ $((traffic_after - traffic_before)) -ge 2 ] || fail "traffic events during 3 s of transfer: $((traffic_after - traffic_before))"
[ "$(jq -s '[.[] | select(.event == "traffic")] | last | .data.total_upload > 1000000' "$events_file")" = true ] ||
  fail "traffic totals: $(jq -c 'select(.event == "traffic")' "$events_file" | tail -1)"

# Routing change while connected: only the filter's networks go through the tunnel.
call POST /settings/routing '{"mode":"ipfilter"}'
expect_json "routing change" '.success and .message == "Routing settings updated"'
routes=$(in_client ip -4 route show dev ZelvaneTun)
grep -q "^0.0.0.0/1 " <<<"$routes" && fail "the default routes stayed after the switch to ipfilter: $routes"
grep -q "^198.19.20.0/24 " <<<"$routes" || fail "the filter's network is not in the tunnel: $routes"
call GET /settings/routing
expect_json "routing read" '.data.mode == "ipfilter" and (.data | has("custom_routes") | not)'
in_client ping -c 2 -i 0.2 -W 2 "$ZV_SERVICE_ADDR" >/dev/null || fail "ping through the tunnel in mode ipfilter"

# Disconnect: "disconnecting", then "disconnected"; the host as before (but for the gateways'
# host routes, which the directory keeps).
call POST /disconnect
expect_json "disconnect" '.success and .message == "Disconnection started"'
wait_event "disconnected" 1 '.event == "status" and .data.status == "disconnected" and .data.message == "user_disconnect"'
# The status right after "Disconnecting" is the engine's "disconnected".
[ "$(jq -r 'select(.event == "status") | .data.status' "$events_file" | grep -A1 -x disconnecting | tail -n1)" = disconnected ] ||
  fail "disconnecting was not followed by disconnected"
traffic_idle=$(count_events '.event == "traffic"')
sleep 2.5
[ "$(count_events '.event == "traffic"')" -eq "$traffic_idle" ] || fail "traffic events without a session"

connect_again() {
  call POST /connect '{"server_id":"1","username":"alice","password":"'"$(encode "$password")"'"}'
  expect_json "connect again ($1)" '.success'
}
# A CLOSE from the gateway ends the session.
connect_again "before CLOSE"
closed=$(count_events '.event == "status" and .data.status == "disconnected"')
gateway_control close
wait_event "session ended by CLOSE" $((closed + 1)) '.event == "status" and .data.status == "disconnected"'

# A gateway that goes silent: one "reconnect_required" for the heartbeat time-out.
connect_again "before silence"
gateway_control silent on
wait_event "heartbeat time-out" 1 '.event == "reconnect_required" and .data.reason == "heartbeat_timeout"' 45
sleep 6
[ "$(count_events '.event == "reconnect_required" and .data.reason == "heartbeat_timeout"')" -eq 1 ] ||
  fail "reconnect_required sent more than once"
gateway_control silent off
call POST /disconnect
wait_event "disconnected after silence" 2 '.event == "status" and .data.message == "user_disconnect"'
expect_same "after a silent gateway" "$before_session" "$(snapshot_ipv4)"

# Protections of the local API: a browser's Host or Origin, a form post, another local user.
status=$(in_client curl -s -o /dev/null -w '%{http_code}' -H 'Host: attacker.example' "$api/status")
[ "$status" = 403 ] || fail "foreign Host header: HTTP $status"
status=$(in_client curl -s -o /dev/null -w '%{http_code}' -H 'Origin: http://attacker.example' "$api/status")
[ "$status" = 403 ] || fail "foreign Origin: HTTP $status"
status=$(in_client curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: text/plain' --data x "$api/disconnect")
[ "$status" = 415 ] || fail "form post: HTTP $status"
useradd --system --no-create-home --shell /usr/sbin/nologin "$stranger" || fail "useradd"
status=$(in_client setpriv --reuid="$stranger" --regid="$stranger" --clear-groups curl -s -o /dev/null -w '%{http_code}' "$api/status")
[ "$status" = 403 ] || fail "another local user: HTTP $status"
grep -q "Refused API caller" "$work/bin/logs/backend.log" || fail "refused caller not logged"
in_client setpriv --reuid="$stranger" --regid="$stranger" --clear-groups "$bin/zelvane-events" >/dev/null 2>"$work/stranger-ws.err" &&
  fail "another local user got the WebSocket channel"

# A second instance cannot take the ports and ends with exit code 1.
mkdir -p "$work/second" && cp "$bin/zelvane-service" "$work/second/"
timeout 20 ip netns exec "$ZV_CLIENT_NS" "$work/second/zelvane-service" >"$work/second.out" 2>&1
second_rc=$?
[ "$second_rc" -eq 1 ] || fail "second instance: exit code $second_rc"

# No password, in any form, in the log or the events.
for secret in "$password" "$(encode "$password")" "$(printf %s "$password" | base64)"; do
  grep -qF -- "$secret" "$work/bin/logs/backend.log" "$events_file" && fail "password form [$secret] found in the log or events"
done

# Shutdown through the API: exit code 0, everything of the host as before.
call POST /shutdown
expect_json "shutdown" '.success and .message == "Service is shutting down"'
wait_event "shutdown_initiated" 1 '.event == "shutdown_initiated"'
wait "$service_pid"
service_rc=$?
[ "$service_rc" -eq 0 ] || fail "service exit code after shutdown: $service_rc"
expect_same "after shutdown" "$before_all" "$(snapshot_all)"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "API session: all checks passed"
