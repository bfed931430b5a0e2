#!/usr/bin/env bash
# The UI's session services (tests/client/e2e/session_driver.cpp) against the development cloud,
# the real zelvane-service and zelvane-gateway in the namespace test bed, without a window:
# domain → lookup → server list on the backend → login (the best server back) → data → connect →
# connected with the interface in AppState → traffic figures rising through the tunnel → the
# gateway silenced → "reconnect_required" → the session back → disconnect; a connect the gateway
# answers after the UI's time-out (error, then disconnected, never connected, no session left at
# the backend); a server switch while connected (one disconnect, one connect at the backend);
# routing settings per domain pushed on login; no form of the password in the UI's logs,
# preferences or failure texts.
# Usage: session_test.sh <bin dir> <session driver> [bench [rounds]]   (needs root; 77 = skipped)
#   bench: login → data ready and connect → connected (and → the connect done with the interface
#   shown) through the UI's services, beside the backend's own login and connect times from its
#   request log in the same run, medians of the rounds (default 10).
set -uo pipefail

bin=${1:?usage: session_test.sh <bin dir> <session driver> [bench [rounds]]}
driver=${2:?usage: session_test.sh <bin dir> <session driver> [bench [rounds]]}
mode=${3:-test}
rounds=${4:-10}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../scripts/netns-testbed.sh"
source "$here/../../e2e/api_lib.sh"
testbed_require_root || exit 77
for tool in curl jq; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing" >&2; exit 77; }
done

work=$(mktemp -d)
chmod 755 "$work"
password="Tr0ub4dor-zv9"
testbed_up --service
cleanup() {
  testbed_down
  [ -n "${ZV_KEEP:-}" ] && cp -r "$work/." "$ZV_KEEP"
  rm -rf "$work"
}
trap cleanup EXIT

drive() {  # drive <run name> <home> <driver arguments...>
  local name=$1 home=$2
  shift 2
  in_client "${qt_tls_env[@]}" "$driver" "$work/$home" "$@" >"$work/$name.out" 2>"$work/$name.err"
}
expect_step() {  # expect_step <run> <step> <jq filter that must print true>
  local line
  line=$(jq -c "select(.step == \"$2\")" "$work/$1.out" 2>/dev/null | head -n1)
  [ "$(jq -r "$3" <<<"$line" 2>/dev/null)" = "true" ] || fail "$1 $2: [$3] not true for: ${line:-no such step}"
}
# api_requests <path>: the backend's requests to that path so far.
api_requests() { jq -c "select(.message == \"HTTP request\" and .path == \"$1\")" "$work/service.out" 2>/dev/null | wc -l; }
gateway_command="$bin/zelvane-gateway control $work/gateway.sock"
# From the UI's "Connecting..." to the first "connected" after it, no other status is shown (the
# login's own status push may come late, while that connect runs).
straight_connect='[.statuses[].status] as $s | ([.statuses[].message] | index("Connecting...")) as $i
  | ($s[$i:] | index("connected")) as $j | $j != null and ($s[$i:$i + $j] | all(. == "connecting"))'

start_gateway
start_service || exit 1
filtered=${ZV_SERVICE_NETWORKS%% *}
server() { printf '{"id": %s, "isauto": true, "name": "%s", "name_en": "%s", "serverName": "%s", "serverPort": 4433}' \
  "$1" "$2" "$2" "$ZV_PHYSICAL_GATEWAY"; }
cat >"$work/organisations.json" <<JSON
{"organisations": [
 {"domain": "corp-saas.example", "short_names": ["corp"], "type": "saas", "app_id": "saas-zelvane",
  "serverlist": {"version": "1", "servers": [$(server 1 Alpha), $(server 2 Beta)]},
  "ipfilter": {"version": "f1", "inclusive": ["$filtered"], "exclusive": []}},
 {"domain": "corp-list.example", "type": "serverlist",
  "serverlist": {"version": "1", "servers": [$(server 3 Gamma)]}}]}
JSON
testbed_start "$ZV_CLIENT_NS" "$work/cloud.out" "$bin/zelvane-dev-cloud" --organisations "$work/organisations.json" \
  --state-dir "$work/cloud"
testbed_wait_for "$work/cloud.out" "ZELVANE_DEV_CLOUD_CONTROL=" || { fail "the cloud did not start"; exit 1; }
eval "export $(grep -m1 '^ZELVANE_LOOKUP_URLS=' "$work/cloud.out")"

if [ "$mode" = bench ]; then
  drive bench ui-bench bench corp alice "$password" "$rounds" || fail "bench run: $(tail -3 "$work/bench.out")"
  median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
  backend_ms() {  # backend_ms <path>: the backend's own durations of that request, in ms
    jq -r "select(.message == \"HTTP request\" and .path == \"$1\") | .duration" "$work/service.out" |
      awk '/µs$/ {sub("µs", ""); print $1 / 1000; next} /ms$/ {sub("ms", ""); print $1; next} /s$/ {sub("s", ""); print $1 * 1000}'
  }
  ui_login=$(jq -r 'select(.step == "login") | .dataReadyMs' "$work/bench.out" | median)
  ui_connect=$(jq -r 'select(.step == "connect") | .connectedMs' "$work/bench.out" | median)
  ui_settled=$(jq -r 'select(.step == "connect") | .settledMs' "$work/bench.out" | median)
  backend_login=$(backend_ms /api/login | median)
  backend_connect=$(backend_ms /api/connect | median)
  printf 'rounds: %s (medians)\n' "$(jq -r 'select(.step == "connect")' "$work/bench.out" | jq -s length)"
  printf 'login call -> main screen data ready: UI %s ms; backend login %s ms; the UI adds %s ms\n' \
    "$ui_login" "$backend_login" "$(awk -v a="$ui_login" -v b="$backend_login" 'BEGIN {printf "%.1f", a - b}')"
  printf 'connect call -> AppState connected: UI %s ms (the backend'"'"'s status event comes before its answer)\n' "$ui_connect"
  printf 'connect call -> connect done, interface shown: UI %s ms; backend connect %s ms; the UI adds %s ms\n' \
    "$ui_settled" "$backend_connect" "$(awk -v a="$ui_settled" -v b="$backend_connect" 'BEGIN {printf "%.1f", a - b}')"
  exit $((failures > 0))
fi

# The journey.
drive journey ui journey corp alice "$password" "$ZV_SERVICE_ADDR" "$gateway_command"
expect_step journey setup '.ok and .completeDomain == "corp-saas.example" and .servers == ["Alpha", "Beta"]'
expect_step journey login '.ok and .bestServer != "" and .current == .bestServer and .servers == 2 and .mode == "ipfilter" and .hasIpFilterConfig'
expect_step journey connect ".ok and .interfaceName == \"zv$ZV_ID-c\" and .localIp == \"$ZV_CLIENT_ADDR\" and (.tunnelIp | startswith(\"198.18.0.\"))"
expect_step journey traffic '.ok'
expect_step journey reconnect_required '.ok'
expect_step journey reconnected '.ok and (.tunnelIp | startswith("198.18.0."))'
expect_step journey disconnect '.ok'
expect_step journey statuses '.final == "disconnected" and ([.statuses[].status] | index("connected") != null)'
expect_step journey statuses "$straight_connect"
call GET /status
expect_json "backend after the journey" '.data.status == "disconnected"'

# A connect the gateway answers after the UI's time-out: an error, then disconnected; never
# connected, and the session the backend made late is ended.
drive timeout ui timeout corp alice "$password" "$gateway_command"
expect_step timeout statuses '([.statuses[].status] | index("error") != null) and ([.statuses[].status] | index("connected") == null) and .final == "disconnected"'
expect_step timeout statuses '[.statuses[] | select(.status == "error")][0].ms >= 15000'
for _ in $(seq 1 50); do
  call GET /status
  [ "$(jq -r .data.status <<<"$body")" = disconnected ] && break
  sleep 0.2
done
expect_json "backend after the late answer" '.data.status == "disconnected"'

# A switch while connected: one disconnect and one connect at the backend.
connects=$(api_requests /api/connect)
disconnects=$(api_requests /api/disconnect)
drive switch ui switch corp alice "$password"
expect_step switch connect '.ok'
expect_step switch switched '.ok'
expect_step switch statuses "$straight_connect"
line=$(jq -c 'select(.step == "switching")' "$work/switch.out")
expect_step switch switched "(.server == $(jq '.to' <<<"$line"))"
# The session's own connect and disconnect, and the switch's one of each.
[ $(($(api_requests /api/connect) - connects)) -eq 2 ] || fail "switch: $(($(api_requests /api/connect) - connects)) connects (2 expected: the session's and the switch's)"
[ $(($(api_requests /api/disconnect) - disconnects)) -eq 2 ] || fail "switch: $(($(api_requests /api/disconnect) - disconnects)) disconnects (2 expected: the switch's and the end's)"

# Routing per domain: a user's choice for one domain, another domain's own, both pushed at login.
drive routing-1 ui-routing routing corp-list.example alice "$password" custom "$filtered"
expect_step routing-1 login '.ok and .mode == "all" and .hasIpFilterConfig == false'
expect_step routing-1 choice '.ok and .mode == "custom"'
call GET /settings/routing
expect_json "routing after the choice" ".data.mode == \"custom\" and .data.custom_routes == \"$filtered\""
drive routing-2 ui-routing routing corp alice "$password"
expect_step routing-2 login '.ok and .mode == "ipfilter" and .hasIpFilterConfig'
call GET /settings/routing
expect_json "routing at a first login with an IP filter" '.data.mode == "ipfilter"'
drive routing-3 ui-routing routing corp-list.example alice "$password"
expect_step routing-3 login '.ok and .mode == "custom" and .hasIpFilterConfig == false'
call GET /settings/routing
expect_json "routing restored at the next login" ".data.mode == \"custom\" and .data.custom_routes == \"$filtered\""

# No form of the password in what the UI wrote or printed.
encoded=$(encode "$password")
for form in "$password" "$encoded"; do
  found=$(grep -rlF -- "$form" "$work"/ui* "$work"/*.out "$work"/*.err 2>/dev/null)
  [ -z "$found" ] || fail "a form of the password is in: $found"
done

[ "$failures" -eq 0 ] && echo "session e2e: all checks passed"
exit $((failures > 0))
