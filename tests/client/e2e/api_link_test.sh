#!/usr/bin/env bash
# The UI's own API client (HttpApiService, ApiService, WebSocketService) against the real
# zelvane-service and gateway in the namespace test bed: an impostor listening on the API port as
# another user is refused before any credential reaches it; then health, a server-list reload of
# an encrypted file, a refused login, a login, a connect, status polling, traffic events, a
# disconnect, a connect to a silent gateway and the shutdown, each with its result or ApiException;
# a gateway gone silent mid-session reaching the UI as "reconnect_required"; a backend restarted
# under the UI followed again within 3 s; and no form of the password in the UI's log.
# Usage: api_link_test.sh <bin dir> <api driver>   (needs root; exits 77 to be reported as skipped)
set -uo pipefail

bin=${1:?usage: api_link_test.sh <bin dir> <api driver>}
driver=${2:?usage: api_link_test.sh <bin dir> <api driver>}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../scripts/netns-testbed.sh"
source "$here/../../e2e/api_lib.sh"
testbed_require_root || exit 77
for tool in curl jq useradd setpriv; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing" >&2; exit 77; }
done

work=$(mktemp -d)
chmod 755 "$work"
password="Tr0ub4dor-zv9"
testbed_up --service
stranger="zvl${ZV_ID}"
cleanup() {
  [ -n "${impostor_pid:-}" ] && kill "$impostor_pid" 2>/dev/null
  testbed_down
  userdel "$stranger" 2>/dev/null
  [ -n "${ZV_KEEP:-}" ] && cp -r "$work/." "$ZV_KEEP"
  rm -rf "$work"
}
trap cleanup EXIT
step() { jq -c "select(.step == \"$1\")" "$work/$2.out" 2>/dev/null | head -n1; }
expect_step() {  # expect_step <run> <step> <jq filter that must print true>
  local line
  line=$(step "$2" "$1")
  [ "$(jq -r "$3" <<<"$line" 2>/dev/null)" = "true" ] || fail "$1 $2: [$3] not true for: ${line:-no such step}"
}

# An impostor: another user listening on 127.0.0.1:56543 before the backend runs, logging every
# request it gets.
useradd --system --no-create-home --shell /usr/sbin/nologin "$stranger" || { fail "useradd"; exit 1; }
# Started without a shell function around it, so that $! is the impostor itself.
ip netns exec "$ZV_CLIENT_NS" setpriv --reuid="$stranger" --regid="$stranger" --clear-groups /usr/bin/python3 -c '
import http.server, sys
class Log(http.server.BaseHTTPRequestHandler):
    def do_GET(self): self.answer()
    def do_POST(self): self.answer()
    def answer(self):
        sys.stdout.write(self.command + " " + self.path + "\n"); sys.stdout.flush()
        self.send_response(200); self.send_header("Content-Type", "application/json"); self.end_headers()
        self.wfile.write(b"{\"success\":true,\"data\":{\"status\":\"ok\"}}")
    def log_message(self, *args): pass
http.server.HTTPServer(("127.0.0.1", 56543), Log).serve_forever()
' >"$work/impostor.requests" 2>"$work/impostor.err" &
impostor_pid=$!
for _ in $(seq 1 50); do in_client curl -s -o /dev/null "$api/health" && break; sleep 0.1; done
in_client "$driver" impostor "$work/ui-impostor" alice "$password" >"$work/impostor.out" 2>"$work/impostor.err2"
expect_step impostor login '.ok == false and .code == 1016 and .type == "untrusted_backend" and (.en | test("untrusted"))'
grep -q "/api/login" "$work/impostor.requests" && fail "the impostor got a login request: $(cat "$work/impostor.requests")"
kill "$impostor_pid"; wait "$impostor_pid" 2>/dev/null; impostor_pid=
for _ in $(seq 1 50); do in_client curl -s -o /dev/null "$api/health" || break; sleep 0.1; done

# The real backend with the test bed's gateway and a silent one in its list.
start_gateway
start_service || exit 1
uuid=3f1c2a7e-5b6d-4e8f-9a0b-1c2d3e4f5a6b
cat >"$work/servers.json" <<JSON
{"version":"7","serverlist":[
 {"id":1,"isauto":true,"name":"Gateway","name_en":"Gateway","serverName":"$ZV_PHYSICAL_GATEWAY","serverPort":4433},
 {"id":2,"isauto":false,"name":"Silent","name_en":"Silent","serverName":"$ZV_PHYSICAL_GATEWAY","serverPort":4499}]}
JSON
"$bin/zelvane-config-file" encrypt --domain corp.example --type serverlist --version 7 --device-uuid "$uuid" \
  --in "$work/servers.json" --out "$work/servers.enc"
call POST /serverlist/reload '{"domain":"corp.example","version":"7","file_path":"'"$work/servers.enc"'","device_uuid":"'"$uuid"'"}'
expect_json "server-list reload" '.success'

timeout 120 ip netns exec "$ZV_CLIENT_NS" "$driver" session "$work/ui-session" alice "$password" "wrong-$password" 1 2 \
  >"$work/session.out" 2>"$work/session.err"
echo "the UI's API client, step by step:"; sed 's/^/  /' "$work/session.out"
expect_step session initialize '.ok'
expect_step session health '.ok'
expect_step session refused_login '.ok == false and .code == 202 and .type == "auth_failed" and .en == "Authentication failed, please login again"'
expect_step session login '.ok and .best_server == "1"'
expect_step session connect '.ok'
expect_step session status '.ok and .status == "connected"'
expect_step session disconnect '.ok'
expect_step session silent_connect '.ok == false and .code == 7014 and .type == "connection_failed" and (.en | length) > 0 and (.zh | length) > 0'
expect_step session shutdown '.ok'
expect_step session events '.status >= 1 and .traffic >= 1'
wait "$service_pid"
[ $? -eq 0 ] || fail "the service did not end with exit code 0 after the shutdown"

# Events the backend sends under the UI: a gateway gone silent ("reconnect_required"), then a
# backend restarted under it, whose events the UI follows again within 3 s of its listener.
start_service "$work/service2.out" || exit 1
call POST /serverlist/reload '{"domain":"corp.example","version":"7","file_path":"'"$work/servers.enc"'","device_uuid":"'"$uuid"'"}'
timeout 150 ip netns exec "$ZV_CLIENT_NS" "$driver" follow "$work/ui-follow" alice "$password" 1 \
  >"$work/follow.out" 2>"$work/follow.err" &
follow_pid=$!
for _ in $(seq 1 200); do [ -n "$(step connected follow)" ] && break; sleep 0.1; done
expect_step follow connected '.ok'
gateway_control silent on
for _ in $(seq 1 700); do [ -n "$(step reconnect_required follow)" ] && break; sleep 0.1; done
expect_step follow reconnect_required '.reason == "heartbeat_timeout"'
gateway_control silent off
call POST /shutdown
wait "$service_pid"
start_service "$work/service3.out" || exit 1
back_at=$(date +%s%3N)
wait "$follow_pid"
followed=$(step events_back follow)
echo "events followed again $(( $(jq -r .at_ms <<<"${followed:-{\"at_ms\":0\}}") - back_at )) ms after the restarted backend answered"
[ -n "$followed" ] && [ $(( $(jq -r .at_ms <<<"$followed") - back_at )) -le 3500 ] ||
  fail "the UI did not follow the restarted backend's events within 3 s: ${followed:-none}"
call POST /shutdown
wait "$service_pid"

# No form of the password in what the UI logged.
encoded=$(encode "$password")
for form in "$password" "$encoded"; do
  grep -rqF -- "$form" "$work/ui-session" "$work/ui-follow" "$work/ui-impostor" "$work/session.err" "$work/follow.err" &&
    fail "a form of the password is in the UI's log"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "UI API link: all checks passed"
