#!/usr/bin/env bash
# The demo: the namespace test bed with zelvane-gateway (a demo user, an address pool and a service
# network 198.19.20.0/24 behind it) and zelvane-service in the client namespace, driven through its
# local API as the desktop UI would: a demo server list is loaded, the user logs in and connects,
# and a ping through the tunnel shows that it works. The development cloud runs beside it with the
# demo organisation (its lookup, server list and update service); the environment line it prints
# points a development build of zelvane_client at it. The session stays up until Ctrl+C; then the
# service is shut down through its API and everything is removed.
# Usage: scripts/demo.sh [bin dir]   (root; scripts/run.sh builds and calls it)
set -euo pipefail

bin=$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)
source "$(dirname "$0")/netns-testbed.sh"
testbed_require_root || exit 1

work=$(mktemp -d)
testbed_up --service
# The test bed's clean-up tolerates what has already ended; errexit must not cut it short.
trap 'set +e; testbed_down; rm -rf "$work"' EXIT
mkdir -p "$work/bin" && cp "$bin/zelvane-service" "$work/bin/"

user=demo
password="demo-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
domain=demo.zelvane.test
uuid=$(cat /proc/sys/kernel/random/uuid)
api="http://localhost:56543/api"
in_client() { ip netns exec "$ZV_CLIENT_NS" "$@"; }
post() { in_client curl -sS -H 'Content-Type: application/json' --data-binary "$2" "$api$1"; }
step() { printf '\n== %s\n' "$*"; }

step "gateway $ZV_PHYSICAL_GATEWAY:4433 in namespace $ZV_GATEWAY_NS"
testbed_start "$ZV_GATEWAY_NS" "$work/gateway.out" "$bin/zelvane-gateway" --listen "$ZV_PHYSICAL_GATEWAY:4433" \
  --user "$user:$password" --pool 198.18.0.0/24 --tun zvgw0 --dns 198.18.0.1 --log "$work/gateway.log"
testbed_wait_for "$work/gateway.log" '"message":"Gateway listening"' || { cat "$work/gateway.out"; exit 1; }

step "development cloud in namespace $ZV_CLIENT_NS, organisation $domain"
cat >"$work/organisations.json" <<JSON
{"organisations": [{"domain": "$domain", "short_names": ["demo"], "type": "serverlist",
  "serverlist": {"version": "1", "servers": [{"id": 1, "isauto": true, "name": "Demo gateway",
    "name_en": "Demo gateway", "serverName": "$ZV_PHYSICAL_GATEWAY", "serverPort": 4433}]}}]}
JSON
testbed_start "$ZV_CLIENT_NS" "$work/cloud.out" "$bin/zelvane-dev-cloud" --organisations "$work/organisations.json" \
  --state-dir "$work/cloud"
testbed_wait_for "$work/cloud.out" "ZELVANE_DEV_CLOUD_CONTROL=" || { cat "$work/cloud.out"; exit 1; }
head -n1 "$work/cloud.out"

step "zelvane-service in namespace $ZV_CLIENT_NS (log: $work/bin/logs/backend.log)"
testbed_start "$ZV_CLIENT_NS" "$work/service.out" "$work/bin/zelvane-service"
service_pid=$ZV_LAST_PID
for _ in $(seq 1 100); do in_client curl -sf "$api/health" >/dev/null 2>&1 && break; sleep 0.1; done
in_client curl -sS "$api/health"
testbed_start "$ZV_CLIENT_NS" "$work/events" "$bin/zelvane-events"

step "demo server list loaded through the API"
printf '{"version":"1","serverlist":[{"id":1,"isauto":true,"name":"Demo gateway","name_en":"Demo gateway","serverName":"%s","serverPort":4433}]}' \
  "$ZV_PHYSICAL_GATEWAY" |
  "$bin/zelvane-config-file" encrypt --domain "$domain" --type serverlist --version 1 --device-uuid "$uuid" \
    --out "$work/servers.enc"
post /serverlist/reload '{"domain":"'"$domain"'","version":"1","file_path":"'"$work/servers.enc"'","device_uuid":"'"$uuid"'"}'

encoded=$(printf '%s' "$password" | "$bin/zelvane-config-file" encode-password)
step "login as $user"
post /login '{"username":"'"$user"'","password":"'"$encoded"'"}'
step "connect"
post /connect '{"server_id":"1","username":"'"$user"'","password":"'"$encoded"'"}'

step "ping through the tunnel to $ZV_SERVICE_ADDR (a network behind the gateway)"
in_client ping -c 3 -W 2 "$ZV_SERVICE_ADDR"

step "connected; events: $work/events. Ctrl+C ends the demo"
trap 'echo; step "shutting down"; post /shutdown "" || true; sleep 1' INT TERM
while kill -0 "$service_pid" 2>/dev/null; do sleep 1; done
