#!/usr/bin/env bash
# Routing modes and the server directory end to end, with the backend's engine (zelvane-connect) in
# the client namespace and the gateway one router away (on the gateway namespace's loopback), so the
# tunnel's own datagrams need the directory's host route on the physical path:
# - mode "all" whatever the metric of the physical default route;
# - a live switch to "ipfilter": the default route goes, inclusive networks go into the tunnel,
#   exclusive ones onto the physical path (checked by the kernel's choice and the adapter's counters);
# - mode "custom" with invalid and IPv6 entries installs exactly the valid IPv4 ones;
# - a switch while disconnected only stores the settings;
# - a change of the physical default gateway moves the host routes and tells the engine;
# - a gateway name with two addresses (the namespace's hosts file) gets a host route for each.
# Usage: routing_modes_test.sh <bin dir>   (needs root; exits 77 to be reported as skipped)
set -uo pipefail

bin=${1:?usage: routing_modes_test.sh <bin dir>}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/netns-testbed.sh"
source "$here/connect_lib.sh"
testbed_require_root || exit 77

work=$(mktemp -d)
testbed_up --service
mkdir -p "$work/bin" && cp "$bin/zelvane-connect" "$work/bin/"
trap 'testbed_down; [ -n "${ZV_KEEP:-}" ] && cp -r "$work/." "$ZV_KEEP"; rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
in_client() { ip netns exec "$ZV_CLIENT_NS" "$@"; }
client_routes() { in_client ip -4 route show dev ZelvaneTun | grep -v "proto kernel" | sed 's/ *$//' | sort; }
expect_routes() {  # expect_routes <label> <expected lines, in any order>
  local actual expected
  actual=$(client_routes)
  expected=$(sort <<<"$2")
  [ "$actual" = "$expected" ] || fail "$1: routes through the tunnel are [$actual], expected [$expected]"
}

# The gateway listens one router away; the service network answers the physical path too, so
# both paths can carry a ping and the adapter's counters tell which one did.
gateway_ip=192.0.2.1
ip -n "$ZV_GATEWAY_NS" addr add "$gateway_ip/32" dev lo
ip -n "$ZV_GATEWAY_NS" addr add 198.51.100.254/24 dev "zv$ZV_ID-g"
ip -n "$ZV_SERVICE_NS" addr add 198.19.20.5/32 dev lo
ip -n "$ZV_SERVICE_NS" addr add 198.19.20.200/32 dev lo
ip -n "$ZV_SERVICE_NS" route add "${ZV_CLIENT_ADDR%.*}.0/24" via "$ZV_SERVICE_LINK_GATEWAY"
testbed_start "$ZV_GATEWAY_NS" "$work/gateway.out" "$bin/zelvane-gateway" --listen "$gateway_ip:4433" \
  --user alice:secret --pool 198.18.0.0/24 --tun zvgw0 --dns 198.18.0.1 --log "$work/gateway.log"
testbed_wait_for "$work/gateway.log" '"message":"Gateway listening"' || fail "gateway did not start"

# The gateway's name has two addresses; the first is the one that answers.
printf '%s gw.example\n192.0.2.2 gw.example\n' "$gateway_ip" >"/etc/netns/$ZV_CLIENT_NS/hosts"
printf 'secret\n' >"$work/password"
echo '{"inclusive": ["198.19.20.0/24"], "exclusive": ["198.19.20.128/25"], "version": "e2e-1"}' >"$work/ipfilter.json"
routing all
events="$work/client.events"
testbed_start "$ZV_CLIENT_NS" "$events" "$work/bin/zelvane-connect" --server "gw.example:4433" --user alice \
  --password-file "$work/password" --log "$work/client.log" --routing-file "$work/routing.json" \
  --ip-filter "$work/ipfilter.json" --network-check-ms 300
client_pid=$ZV_LAST_PID
tunnel_tx() { in_client cat /sys/class/net/ZelvaneTun/statistics/tx_packets 2>/dev/null || in_client ip -s link show ZelvaneTun | awk '/TX:/{getline; print $2}'; }

wait_event 1 '"event":"connected"' || { tail -20 "$work/client.log" >&2; exit 1; }

# Mode "all" (physical default route at metric 0): the /1 pair, and the gateway itself stays on the
# physical path through the directory's host route.
expect_routes "mode all" "$(printf '0.0.0.0/1 via 198.18.0.1 proto static metric 10\n198.18.0.1 via 198.18.0.2 proto static metric 1\n128.0.0.0/1 via 198.18.0.1 proto static metric 10')"
grep -q "via $ZV_PHYSICAL_GATEWAY dev zv$ZV_ID-c" <<<"$(in_client ip route get "$gateway_ip")" ||
  fail "the gateway is not on the physical path: $(in_client ip route get "$gateway_ip")"
in_client ping -c 2 -i 0.2 -W 2 "$ZV_SERVICE_ADDR" >/dev/null || fail "mode all: ping through the tunnel"
for address in "$gateway_ip" 192.0.2.2; do
  grep -q "^$address via $ZV_PHYSICAL_GATEWAY dev zv$ZV_ID-c proto static metric 5" <<<"$(in_client ip -4 route)" ||
    fail "no host route to $address: $(in_client ip -4 route)"
done

# A live switch to "ipfilter".
routing ipfilter
signal_and_wait HUP '"event":"routing"'
expect_routes "mode ipfilter" "$(printf '198.19.20.0/24 via 198.18.0.1 proto static metric 10\n198.18.0.1 via 198.18.0.2 proto static metric 1')"
grep -qF "198.19.20.128/25 via $ZV_PHYSICAL_GATEWAY dev zv$ZV_ID-c proto static metric 5" <<<"$(in_client ip -4 route)" ||
  fail "exclusive route missing: $(in_client ip -4 route)"
before=$(tunnel_tx)
in_client ping -c 3 -i 0.2 -W 2 198.19.20.200 >/dev/null || fail "ping on the physical path"
[ "$(tunnel_tx)" -eq "$before" ] || fail "198.19.20.200 went through the tunnel"
in_client ping -c 3 -i 0.2 -W 2 198.19.20.5 >/dev/null || fail "ping through the tunnel in mode ipfilter"
[ "$(tunnel_tx)" -ge $((before + 3)) ] || fail "198.19.20.5 did not go through the tunnel"

# Mode "custom": the IP filter plus the valid IPv4 entries of the user's list.
routing custom "198.19.30.0/24, 192.0.2.7, fe80::/10, abc"
signal_and_wait HUP '"event":"routing"'
expect_routes "mode custom" "$(printf '198.19.20.0/24 via 198.18.0.1 proto static metric 10\n198.19.30.0/24 via 198.18.0.1 proto static metric 10\n198.18.0.1 via 198.18.0.2 proto static metric 1\n192.0.2.7 via 198.18.0.1 proto static metric 10')"
in_client ping -c 2 -i 0.2 -W 2 198.19.30.1 >/dev/null || fail "ping to a custom route"

# Disconnected, a switch is only stored; the next session installs it.
signal_and_wait USR1 '"event":"disconnected"'
routing all
signal_and_wait HUP '"event":"routing"'
[ -z "$(client_routes)" ] || fail "routes installed while disconnected: $(client_routes)"
in_client ip -4 route | grep -q "198.19.20.128/25" && fail "exclusive route left after disconnect"
signal_and_wait USR2 '"event":"connected"'
expect_routes "mode all after reconnect" "$(printf '0.0.0.0/1 via 198.18.0.1 proto static metric 10\n198.18.0.1 via 198.18.0.2 proto static metric 1\n128.0.0.0/1 via 198.18.0.1 proto static metric 10')"

# Another default gateway on the physical side: the host route follows it, the engine is told once.
in_client ip route replace default via 198.51.100.254
wait_event 1 '"reason":"network_interface_change"'
for _ in $(seq 1 40); do
  grep -q "^$gateway_ip via 198.51.100.254 .*metric 5" <<<"$(in_client ip -4 route)" && break
  sleep 0.05
done
for address in "$gateway_ip" 192.0.2.2; do
  grep -q "^$address via 198.51.100.254 .*metric 5" <<<"$(in_client ip -4 route)" ||
    fail "host route to $address did not move: $(in_client ip -4 route)"
  grep -q "^$address via $ZV_PHYSICAL_GATEWAY" <<<"$(in_client ip -4 route)" && fail "old host route to $address left behind"
done
sleep 1
[ "$(grep -cF '"reason":"network_interface_change"' "$events")" -eq 1 ] || fail "network change reported more than once"

kill -TERM "$client_pid"
wait_event 1 '"event":"stopped"'
grep -q "172.31.255" <<<"$(in_client ip -4 route)" && fail "host routes left after the backend ended: $(in_client ip -4 route)"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "routing modes: all checks passed"
