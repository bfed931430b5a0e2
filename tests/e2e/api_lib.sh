# Helpers of the end-to-end tests that drive zelvane-service through its local API in the namespace
# test bed. Sourced after scripts/netns-testbed.sh; the test sets bin, work and events_file.

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
in_client() { ip netns exec "$ZV_CLIENT_NS" "$@"; }
# Put before a program of the UI's services on Qt's network stack (in_client "${qt_tls_env[@]}" ...):
# under the sanitizer run its leak check leaves out OpenSSL's per-thread state of Qt's threads
# (scripts/sanitizer-suppressions/lsan-qt-tls.supp says why).
qt_tls_env=()
if [ -n "${ZELVANE_SANITIZED:-}" ]; then
  qt_tls_env=(env "LSAN_OPTIONS=${LSAN_OPTIONS:-}:suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts/sanitizer-suppressions" && pwd)/lsan-qt-tls.supp")
fi
api="http://localhost:56543/api"

# call METHOD PATH [JSON]: sets status and body (curl's -w gives the status on the last line).
call() {
  : >"$work/body"
  local args=(-s -o "$work/body" -w '%{http_code}' -X "$1" "$api$2")
  [ "$1" = POST ] && args+=(-H 'Content-Type: application/json' --data-binary "${3:-}")
  status=$(in_client curl "${args[@]}")
  body=$(cat "$work/body")
}
expect_json() {  # expect_json <label> <jq filter that must print true>
  [ "$(jq -r "$2" <<<"$body" 2>/dev/null)" = "true" ] || fail "$1: [$2] not true for HTTP $status $body"
}
wait_event() {  # wait_event <label> <n-th occurrence> <jq filter over one event> [seconds]
  local seconds=${4:-20} tries count
  for tries in $(seq 1 $((seconds * 10))); do
    count=$(jq -c "select($3)" "$events_file" 2>/dev/null | wc -l)
    [ "$count" -ge "$2" ] && return 0
    sleep 0.1
  done
  fail "$1: event [$3] #$2 never came"
  return 1
}
count_events() { jq -c "select($1)" "$events_file" 2>/dev/null | wc -l; }
# The password as the UI sends it.
encode() { printf '%s' "$1" | "$bin/zelvane-config-file" encode-password; }

# Starts the service (a copy of its own in $work/bin: it works beside its executable) in the
# client namespace, its output to $1 (default $work/service.out), and waits until the API answers;
# sets service_pid.
start_service() {
  local out=${1:-$work/service.out}
  mkdir -p "$work/bin" && cp "$bin/zelvane-service" "$work/bin/"
  testbed_start "$ZV_CLIENT_NS" "$out" "$work/bin/zelvane-service"
  service_pid=$ZV_LAST_PID
  for _ in $(seq 1 100); do
    call GET /health && [ "$status" = 200 ] && return 0
    sleep 0.1
  done
  fail "API never answered: $(tail -5 "$out")"
  return 1
}

# load_server_list <uuid> [address]: an encrypted list with the test bed's gateway (at `address`,
# default its address on the client's link) as server 1, reloaded through the API as the UI does.
load_server_list() {
  cat >"$work/servers.json" <<JSON
{"version":"1","serverlist":[
 {"id":1,"isauto":true,"name":"Gateway","name_en":"Gateway","serverName":"${2:-$ZV_PHYSICAL_GATEWAY}","serverPort":4433}]}
JSON
  "$bin/zelvane-config-file" encrypt --domain corp.example --type serverlist --version 1 --device-uuid "$1" \
    --in "$work/servers.json" --out "$work/servers.enc"
  call POST /serverlist/reload '{"domain":"corp.example","version":"1","file_path":"'"$work/servers.enc"'","device_uuid":"'"$1"'"}'
  expect_json "server-list reload" '.success'
}
# Asks for a disconnect and waits until the status says so.
disconnect() {
  call POST /disconnect
  for _ in $(seq 1 100); do
    call GET /status
    [ "$(jq -r .data.status <<<"$body")" = disconnected ] && return 0
    sleep 0.1
  done
  fail "the session did not end: $body"
}

# What a session must not leave behind, and the check that it did not.
snapshot_all() { in_client sh -c 'ip addr; ip route; ip -6 route; cat /etc/resolv.conf' | sed 's/ tentative//'; }
# While the backend runs, its directory keeps host routes to the gateways (metric 5).
snapshot_ipv4() { in_client sh -c 'ip -4 addr; ip -4 route; cat /etc/resolv.conf' | grep -v " metric 5 *$"; }
expect_same() {  # expect_same <label> <before> <after>
  [ "$2" = "$3" ] || fail "$1: host not restored:$(diff <(echo "$2") <(echo "$3") | sed 's/^/    /')"
}

# Starts zelvane-gateway in the gateway namespace for alice with $password on port 4433 of $1
# (default its address on the client's link), its control socket at $work/gateway.sock, and waits
# until it listens; gateway_control sends it one command.
start_gateway() {
  testbed_start "$ZV_GATEWAY_NS" "$work/gateway.out" "$bin/zelvane-gateway" --listen "${1:-$ZV_PHYSICAL_GATEWAY}:4433" \
    --user "alice:$password" --pool 198.18.0.0/24 --tun zvgw0 --dns 198.18.0.1 --control "$work/gateway.sock" \
    --log "$work/gateway.log"
  testbed_wait_for "$work/gateway.log" '"message":"Gateway listening"' || fail "gateway did not start"
}
gateway_control() { "$bin/zelvane-gateway" control "$work/gateway.sock" "$@" >/dev/null || fail "gateway control $*"; }
