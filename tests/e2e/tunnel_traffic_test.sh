#!/usr/bin/env bash
# End to end through the namespace test bed with the backend's own engine on a real adapter:
# zelvane-connect in the client namespace opens a session with zelvane-gateway; the adapter gets
# the session's address, MTU, routes and DNS; ICMP (also replies that come back as two IPFRAG
# packets), TCP and UDP reach the gateway and a network behind it through the tunnel; and after a
# disconnect, a CLOSE from the gateway, and kill -9 followed by a new start, the client namespace's
# addresses, routes and resolver file are exactly as before. The gateway runs two threads: the
# sessions of the reconnects take turns on them.
# Usage: tunnel_traffic_test.sh <bin dir>   (needs root; exits 77 to be reported as skipped)
set -uo pipefail

bin=${1:?usage: tunnel_traffic_test.sh <bin dir>}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/netns-testbed.sh"
testbed_require_root || exit 77
command -v iperf3 >/dev/null || { echo "SKIP: iperf3 missing" >&2; exit 77; }

work=$(mktemp -d)
testbed_up --service
# The resolver backup lives beside the executable: give this test a copy of its own.
mkdir -p "$work/bin" && cp "$bin/zelvane-connect" "$work/bin/"
# ZV_KEEP=DIR keeps the logs and events of the run there, for a look after a failure.
trap 'testbed_down; [ -n "${ZV_KEEP:-}" ] && cp -r "$work/." "$ZV_KEEP"; rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
in_client() { ip netns exec "$ZV_CLIENT_NS" "$@"; }

# What the session must not leave behind: IPv4 addresses and routes and the resolver file, and
# (once the backend is gone, with its adapter) every address and route.
# While the backend runs, its server directory keeps a host route to the gateway (metric 5, on the
# physical path) whether or not a session is up; it goes when the backend stops.
snapshot_ipv4() { in_client sh -c 'ip -4 addr; ip -4 route; cat /etc/resolv.conf' | grep -v "^$ZV_PHYSICAL_GATEWAY via .* metric 5"; }
snapshot_all() { in_client sh -c 'ip addr; ip route; ip -6 route; cat /etc/resolv.conf' | sed 's/ tentative//'; }
expect_same() {  # expect_same <label> <before> <after>
  [ "$2" = "$3" ] || fail "$1: host not restored:$(diff <(echo "$2") <(echo "$3") | sed 's/^/    /')"
}

printf 'secret\n' >"$work/password"
testbed_start "$ZV_GATEWAY_NS" "$work/gateway.out" "$bin/zelvane-gateway" --listen "$ZV_PHYSICAL_GATEWAY:4433" \
  --user alice:secret --pool 198.18.0.0/24 --tun zvgw0 --dns 198.18.0.1 --dns2 198.18.0.9 --frag-above 1000 \
  --threads 2 --control "$work/gateway.sock" --log "$work/gateway.log"
testbed_wait_for "$work/gateway.log" '"message":"Gateway listening"' || fail "gateway did not start"
gateway_control() { "$bin/zelvane-gateway" control "$work/gateway.sock" "$@" >/dev/null || fail "gateway control $*"; }

client_pid=""
client_run=0
start_client() {  # start_client: a fresh zelvane-connect; its events go to $events
  client_run=$((client_run + 1))
  events="$work/client-$client_run.events"
  testbed_start "$ZV_CLIENT_NS" "$events" "$work/bin/zelvane-connect" --server "$ZV_PHYSICAL_GATEWAY:4433" \
    --user alice --password-file "$work/password" --log "$work/client-$client_run.log"
  client_pid=$ZV_LAST_PID
}
wait_event() {  # wait_event <n-th occurrence> <text> [seconds]
  local seconds=${3:-20} tries
  for tries in $(seq 1 $((seconds * 20))); do
    [ "$(grep -cF -- "$2" "$events" 2>/dev/null)" -ge "$1" ] && return 0
    sleep 0.05
  done
  fail "event $2 (#$1) never came: $(cat "$events")"
  return 1
}

# The physical default route has metric 0: the tunnel's routes must still win.
before_all=$(snapshot_all)
before_ipv4=$(snapshot_ipv4)
start_client
wait_event 1 '"event":"connected"' || { cat "$work/client-1.log" | tail -20 >&2; exit 1; }

link=$(in_client ip -o link show ZelvaneTun)
grep -q "mtu 1400 " <<<"$link" || fail "adapter MTU: $link"
grep -q ",UP" <<<"$link" || fail "adapter not up: $link"
grep -q "inet 198.18.0.2/24" <<<"$(in_client ip -4 addr show dev ZelvaneTun)" || fail "adapter address: $(in_client ip -4 addr show dev ZelvaneTun)"
routes=$(in_client ip -4 route show dev ZelvaneTun)
for expected in "0.0.0.0/1 via 198.18.0.1 proto static metric 10" "128.0.0.0/1 via 198.18.0.1 proto static metric 10" \
  "198.18.0.1 via 198.18.0.2 proto static metric 1"; do
  grep -qF "$expected" <<<"$routes" || fail "route [$expected] missing from: $routes"
done
grep -q "dev ZelvaneTun" <<<"$(in_client ip route get "$ZV_SERVICE_ADDR")" || fail "$ZV_SERVICE_ADDR not routed into the tunnel"
grep -q "^$ZV_PHYSICAL_GATEWAY via $ZV_PHYSICAL_GATEWAY dev .* metric 5" <<<"$(in_client ip -4 route)" ||
  fail "no host route to the gateway: $(in_client ip -4 route)"
resolv=$(in_client cat /etc/resolv.conf)
grep -q "^nameserver 198.18.0.1$" <<<"$resolv" && grep -q "^nameserver 198.18.0.9$" <<<"$resolv" &&
  ! grep -q "$ZV_PHYSICAL_GATEWAY" <<<"$resolv" || fail "session DNS not in effect: $resolv"

# Traffic: the gateway's tunnel address, a network behind it (it has no route back to the client's
# physical address, so only the tunnel can carry the reply), and replies sent as two IPFRAG packets.
in_client ping -c 3 -i 0.2 -W 2 198.18.0.1 >/dev/null || fail "ping to the gateway's tunnel address"
in_client ping -c 3 -i 0.2 -W 2 "$ZV_SERVICE_ADDR" >/dev/null || fail "ping to a network behind the gateway"
fragmented() { "$bin/zelvane-gateway" control "$work/gateway.sock" status | python3 -c 'import json,sys; print(json.load(sys.stdin)["fragmented_packets"])'; }
fragmented_before=$(fragmented)
in_client ping -c 2 -i 0.2 -W 2 -s 1200 198.18.0.1 >/dev/null || fail "ping with replies fragmented by the gateway"
[ "$(fragmented)" -ge $((fragmented_before + 2)) ] || fail "the gateway sent no IPFRAG pairs"

# TCP: 8 MB each way whose digest must arrive unchanged (both ends cut and join large segments of
# their own), and a short iperf3 run for the figure.
# tcp_end listen|connect send|receive PORT [FILE]: one end of a transfer at $ZV_SERVICE_ADDR:PORT; a
# receiving end prints the digest of what came.
tcp_end='
import hashlib, socket, sys
role, mode, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
if role == "listen":
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("'"$ZV_SERVICE_ADDR"'", port))
    s.listen(1); s.settimeout(30); c, _ = s.accept(); c.settimeout(30)
else:
    c = socket.create_connection(("'"$ZV_SERVICE_ADDR"'", port), timeout=30)
if mode == "send":
    c.sendall(open(sys.argv[4], "rb").read()); c.close()
else:
    h = hashlib.sha256()
    while b := c.recv(65536):
        h.update(b)
    print(h.hexdigest())'
head -c 8388608 /dev/urandom >"$work/payload"
payload_digest=$(sha256sum "$work/payload" | cut -d' ' -f1)
ip netns exec "$ZV_SERVICE_NS" python3 -c "$tcp_end" listen receive 5001 >"$work/uploaded.sha" &
receiver=$!
sleep 0.3
in_client python3 -c "$tcp_end" connect send 5001 "$work/payload" || fail "TCP transfer to the network behind the gateway"
wait "$receiver"
[ "$(cat "$work/uploaded.sha")" = "$payload_digest" ] || fail "TCP payload changed on its way to the gateway"
ip netns exec "$ZV_SERVICE_NS" python3 -c "$tcp_end" listen send 5002 "$work/payload" &
sender=$!
sleep 0.3
in_client python3 -c "$tcp_end" connect receive 5002 >"$work/downloaded.sha" || fail "TCP transfer from the network behind the gateway"
wait "$sender"
[ "$(cat "$work/downloaded.sha")" = "$payload_digest" ] || fail "TCP payload changed on its way from the gateway"
# UDP: bursts of equal datagrams each way, each burst sent as one large segment (UDP_SEGMENT), which
# each end reads from its TUN in one piece and cuts into datagrams. Every datagram must arrive
# unchanged.
udp_end='
import socket, sys
role, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
bursts, per_burst = 60, 20
def burst(b):
    size = (64, 500, 1300)[b % 3]
    return [(b * per_burst + i).to_bytes(4, "big") + bytes((b * 7 + i) & 0xff for _ in range(size - 4)) for i in range(per_burst)]
if role == "send":
    import time
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for b in range(bursts):
        datagrams = burst(b)
        s.setsockopt(socket.SOL_UDP, 103, len(datagrams[0]))  # UDP_SEGMENT
        s.sendto(b"".join(datagrams[:-1]) + datagrams[-1][:-3], (host, port))  # the last one shorter
        time.sleep(0.005)
else:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20); s.bind((host, port)); s.settimeout(3)
    expected = {}
    for b in range(bursts):
        datagrams = burst(b)
        datagrams[-1] = datagrams[-1][:-3]
        expected.update({int.from_bytes(d[:4], "big"): d for d in datagrams})
    seen = set()
    try:
        while len(seen) < len(expected):
            d, _ = s.recvfrom(2000)
            n = int.from_bytes(d[:4], "big")
            if expected.get(n) != d:
                print("datagram %d changed" % n); sys.exit(1)
            seen.add(n)
    except socket.timeout:
        pass
    print("%d of %d" % (len(seen), len(expected)))'
udp_check() {  # udp_check <label> <receiver namespace> <sender namespace> <receiver address> <port>
  ip netns exec "$2" python3 -c "$udp_end" receive "$4" "$5" >"$work/udp-$5" &
  local receiver=$!
  sleep 0.3
  ip netns exec "$3" python3 -c "$udp_end" send "$4" "$5" || fail "$1: UDP sender failed"
  wait "$receiver"
  grep -qx "1200 of 1200" "$work/udp-$5" || fail "$1: UDP datagrams: $(cat "$work/udp-$5")"
}
udp_check "UDP to the network behind the gateway" "$ZV_SERVICE_NS" "$ZV_CLIENT_NS" "$ZV_SERVICE_ADDR" 5003
udp_check "UDP from the network behind the gateway" "$ZV_CLIENT_NS" "$ZV_SERVICE_NS" 198.18.0.2 5004
# TCP would make up for refused writes of joined segments by sending again; the log tells.
! grep -E "Failed to write (packet|packets|reassembled packet) to TUN device" "$work/client-$client_run.log" ||
  fail "the adapter refused packets"

testbed_start "$ZV_SERVICE_NS" "$work/iperf-server.out" iperf3 -s -1 -B "$ZV_SERVICE_ADDR" -p 5201
sleep 0.3
if in_client iperf3 -c "$ZV_SERVICE_ADDR" -p 5201 -t 2 -J >"$work/iperf.json"; then
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["end"]["sum_received"]; print("TCP through the tunnel: %.0f Mbit/s" % (r["bits_per_second"]/1e6))' "$work/iperf.json"
else
  fail "iperf3 through the tunnel: $(cat "$work/iperf.json")"
fi

# Disconnect: the adapter stays for the next session, with nothing of the session left on it.
kill -USR1 "$client_pid"
wait_event 1 '"event":"disconnected"'
expect_same "after disconnect" "$before_ipv4" "$(snapshot_ipv4)"

# With the physical default route at metric 100, the tunnel's own default route wins plainly.
in_client ip route replace default via "$ZV_PHYSICAL_GATEWAY" metric 100
in_client ip route del default via "$ZV_PHYSICAL_GATEWAY" metric 0
before_metric100=$(snapshot_ipv4)
kill -USR2 "$client_pid"
wait_event 2 '"event":"connected"'
grep -qF "default via 198.18.0.1 proto static metric 10" <<<"$(in_client ip -4 route show dev ZelvaneTun)" ||
  fail "plain default route: $(in_client ip -4 route show dev ZelvaneTun)"
in_client ping -c 2 -i 0.2 -W 2 "$ZV_SERVICE_ADDR" >/dev/null || fail "ping through the plain default route"

# A CLOSE from the gateway ends the session and restores the host.
closed_before=$(grep -cF '"status":"disconnected"' "$events")
gateway_control close
wait_event $((closed_before + 1)) '"status":"disconnected"' 10
expect_same "after the gateway's CLOSE" "$before_metric100" "$(snapshot_ipv4)"
in_client ip route replace default via "$ZV_PHYSICAL_GATEWAY"
in_client ip route del default via "$ZV_PHYSICAL_GATEWAY" metric 100

# kill -9 while connected: the kernel takes the adapter with its routes; the resolver file is
# restored by the next start, before it connects (here: refused, so nothing is set again).
kill -USR2 "$client_pid"
wait_event 3 '"event":"connected"'
grep -q "^nameserver 198.18.0.1$" <<<"$(in_client cat /etc/resolv.conf)" || fail "session DNS before kill -9"
kill -KILL "$client_pid"
wait "$client_pid" 2>/dev/null
gateway_control refuse 2 not now
start_client
wait_event 1 '"event":"connect_failed"'
expect_same "after kill -9 and a new start" "$before_ipv4" "$(snapshot_ipv4)"
grep -q "Restored the host's resolver file" "$work/client-$client_run.log" || fail "restore after the crash not logged"
kill -TERM "$client_pid"
wait_event 1 '"event":"stopped"'
wait "$client_pid" 2>/dev/null
expect_same "after the backend ended" "$before_all" "$(snapshot_all)"
[ -e "$work/bin/state/resolv.conf.backup" ] && fail "resolver backup left behind"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "tunnel traffic: all checks passed"
