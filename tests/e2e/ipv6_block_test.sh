#!/usr/bin/env bash
# IPv6 while every IPv4 route goes into the tunnel, end to end with the backend's engine
# (zelvane-connect) in the client namespace. The client's physical link gets IPv6 and a default
# route; an HTTP listener sits one router away on the gateway namespace (2001:db8:52::1), and an
# nftables counter on the gateway's end of the link counts the client's IPv6 TCP and UDP packets.
# - mode "all": the two unreachable /1 routes are in place, the connection fails at once and no
#   IPv6 packet crosses the link; the client's own IPv6 subnet stays on the link; the resolver file
#   names the session's server only, though the host's named an IPv6 one;
# - a live switch to "custom", a new session in "ipfilter" and a disconnect leave IPv6 working;
# - kill -9 in mode "all" leaves the routes behind; the next start removes them.
# Usage: ipv6_block_test.sh <bin dir>   (needs root, IPv6 and nft; exits 77 to be reported as skipped)
set -uo pipefail

bin=${1:?usage: ipv6_block_test.sh <bin dir>}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/netns-testbed.sh"
source "$here/connect_lib.sh"
testbed_require_root || exit 77
[ -e /proc/net/if_inet6 ] || { echo "SKIP: the kernel has no IPv6" >&2; exit 77; }
for tool in nft curl python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing (scripts/install-deps.sh)" >&2; exit 77; }
done

work=$(mktemp -d)
testbed_up
mkdir -p "$work/bin" "$work/www" && cp "$bin/zelvane-connect" "$work/bin/"
echo "reached" >"$work/www/index.html"
trap 'testbed_down; [ -n "${ZV_KEEP:-}" ] && cp -r "$work/." "$ZV_KEEP"; rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
in_client() { ip netns exec "$ZV_CLIENT_NS" "$@"; }

# Documentation prefixes only: the link 2001:db8:51::/64, the listener behind the router.
client_link="zv$ZV_ID-c" gateway_link="zv$ZV_ID-g"
listener=2001:db8:52::1
ip -n "$ZV_CLIENT_NS" -6 addr add 2001:db8:51::2/64 dev "$client_link" nodad
ip -n "$ZV_GATEWAY_NS" -6 addr add 2001:db8:51::1/64 dev "$gateway_link" nodad
ip -n "$ZV_GATEWAY_NS" -6 addr add "$listener/128" dev lo
ip -n "$ZV_CLIENT_NS" -6 route add default via 2001:db8:51::1
ip netns exec "$ZV_GATEWAY_NS" nft -f - <<EOF
table netdev zvleak {
  chain from_client {
    type filter hook ingress device "$gateway_link" priority 0;
    meta protocol ip6 meta l4proto { tcp, udp } counter
  }
}
EOF
leaked() { ip netns exec "$ZV_GATEWAY_NS" nft list chain netdev zvleak from_client | sed -n 's/.*counter packets \([0-9]*\).*/\1/p'; }
testbed_start "$ZV_GATEWAY_NS" "$work/http.out" python3 -m http.server 8080 --bind "$listener" --directory "$work/www"
# The host's own resolver names an IPv6 server too; a session's file must not.
echo "nameserver 2001:db8:52::53" >>"/etc/netns/$ZV_CLIENT_NS/resolv.conf"

fetch() { in_client curl -gs --max-time 5 "http://[$listener]:8080/"; }
fetch_code() { in_client curl -gs -o /dev/null --max-time 5 "http://[$listener]:8080/"; echo $?; }
expect_ipv6_works() {  # expect_ipv6_works <label>
  [ "$(fetch)" = "reached" ] || fail "$1: IPv6 to the listener failed"
  [ -z "$(in_client ip -6 route show type unreachable)" ] || fail "$1: blocking routes present: $(in_client ip -6 route show type unreachable)"
}
expect_ipv6_blocked() {  # expect_ipv6_blocked <label>
  local routes before code
  routes=$(in_client ip -6 route show type unreachable | sed 's/ *$//' | sort)
  grep -q "^unreachable ::/1 .*proto static" <<<"$routes" && grep -q "^unreachable 8000::/1 .*proto static" <<<"$routes" ||
    fail "$1: blocking routes are [$routes]"
  before=$(leaked)
  # 7: the connection failed (network unreachable), 28 would be a time-out.
  code=$(fetch_code)
  [ "$code" -eq 7 ] || fail "$1: the connection to the listener ended with curl code $code, expected 7"
  in_client python3 -c "import socket; s=socket.socket(socket.AF_INET6, socket.SOCK_DGRAM); s.sendto(b'q', ('2001:db8:52::53', 53))" \
    2>/dev/null && fail "$1: a UDP datagram to an IPv6 DNS server was sent"
  [ "$(leaked)" -eq "$before" ] || fail "$1: $(($(leaked) - before)) IPv6 packet(s) left through the physical link"
  # The link's own subnet is no way out of the host: it stays reachable.
  in_client ping -6 -c 1 -W 2 2001:db8:51::1 >/dev/null || fail "$1: the IPv6 link itself became unreachable"
}

for _ in $(seq 1 100); do [ "$(fetch)" = "reached" ] && break; sleep 0.05; done
expect_ipv6_works "before the tunnel"
[ "$(leaked)" -gt 0 ] || fail "the counter on the gateway's link counts nothing"

testbed_start "$ZV_GATEWAY_NS" "$work/gateway.out" "$bin/zelvane-gateway" --listen "$ZV_PHYSICAL_GATEWAY:4433" \
  --user alice:secret --pool 198.18.0.0/24 --tun zvgw0 --dns 198.18.0.1 --log "$work/gateway.log"
testbed_wait_for "$work/gateway.log" '"message":"Gateway listening"' || fail "gateway did not start"
printf 'secret\n' >"$work/password"
echo '{"inclusive": ["198.19.20.0/24"], "exclusive": [], "version": "e2e-1"}' >"$work/ipfilter.json"
events="$work/client.events"
start_client() {  # start_client <events file>
  events=$1
  testbed_start "$ZV_CLIENT_NS" "$events" "$work/bin/zelvane-connect" --server "$ZV_PHYSICAL_GATEWAY:4433" --user alice \
    --password-file "$work/password" --log "$work/client.log" --routing-file "$work/routing.json" \
    --ip-filter "$work/ipfilter.json"
  client_pid=$ZV_LAST_PID
}

routing all
start_client "$work/client.events"
wait_event 1 '"event":"connected"' || { tail -20 "$work/client.log" >&2; exit 1; }
expect_ipv6_blocked "mode all"
grep -q "2001:db8" "/etc/netns/$ZV_CLIENT_NS/resolv.conf" &&
  fail "the session's resolver file names an IPv6 server: $(cat "/etc/netns/$ZV_CLIENT_NS/resolv.conf")"
grep -q "^nameserver 198.18.0.1$" "/etc/netns/$ZV_CLIENT_NS/resolv.conf" || fail "the session's DNS server is not in the resolver file"
in_client ping -c 1 -W 2 198.18.0.1 >/dev/null || fail "mode all: IPv4 through the tunnel"

routing custom "198.19.30.0/24"
signal_and_wait HUP '"event":"routing"'
expect_ipv6_works "live switch to custom"
routing all
signal_and_wait HUP '"event":"routing"'
expect_ipv6_blocked "live switch back to all"

signal_and_wait USR1 '"event":"disconnected"'
expect_ipv6_works "after disconnect"
grep -q "2001:db8:52::53" "/etc/netns/$ZV_CLIENT_NS/resolv.conf" || fail "the host's resolver file did not come back"

routing ipfilter
signal_and_wait HUP '"event":"routing"'
signal_and_wait USR2 '"event":"connected"'
expect_ipv6_works "a session in mode ipfilter"

routing all
signal_and_wait HUP '"event":"routing"'
expect_ipv6_blocked "live switch to all"
kill -KILL "$client_pid"
wait "$client_pid" 2>/dev/null
[ -n "$(in_client ip -6 route show type unreachable)" ] || fail "the blocking routes went with the killed process (nothing left to test)"
# The next start removes what the killed one left, before it connects (here in mode ipfilter).
routing ipfilter
start_client "$work/client2.events"
wait_event 1 '"event":"connected"' || { tail -20 "$work/client.log" >&2; exit 1; }
grep -q "Deleted a blocking route an earlier run left" "$work/client.log" || fail "no removal of the left routes logged"
expect_ipv6_works "after kill -9 and a new start"
[ -e "$work/bin/state/blocking-routes" ] && fail "the note of blocking routes outlived their removal"

kill -TERM "$client_pid"
wait_event 1 '"event":"stopped"'
expect_ipv6_works "after the backend ended"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "ipv6 block: all checks passed"
