#!/usr/bin/env bash
# Data-path figures of the tunnel, side by side with the raw veth path, in the namespace test bed.
# Not part of the tests. Usage (as root): bench/tunnel_bench.sh [bin dir] ; RUNS=3 SECONDS_PER_RUN=10
#
#   path        TCP 1 stream / 4 streams (iperf3), ping RTT median and p99 at idle, CPU seconds per
#               GB of the backend (zelvane-connect) and of the gateway during the 1-stream run
#   raw veth      client namespace -> gateway namespace, no tunnel
#   wireguard-go  the reference userspace tunnel between the same namespaces (Debian's wireguard-go)
#   zelvane-*     client -> ZelvaneTun -> UDP -> zelvane-gateway -> its TUN, per payload method
#
# Figures are medians of RUNS runs; each is printed with its ratios to wireguard-go and raw veth.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
runs=${RUNS:-3}
seconds=${SECONDS_PER_RUN:-10}
source "$here/../scripts/netns-testbed.sh"
testbed_require_root || exit 1
command -v iperf3 >/dev/null || { echo "iperf3 is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
if ! command -v wireguard-go >/dev/null || ! command -v wg >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends wireguard-go wireguard-tools >/dev/null ||
    { echo "cannot install wireguard-go and wireguard-tools" >&2; exit 1; }
fi

work=$(mktemp -d)
testbed_up
mkdir -p "$work/bin" && cp "$bin/zelvane-connect" "$work/bin/"
trap 'testbed_down; rm -rf "$work"' EXIT
in_client() { ip netns exec "$ZV_CLIENT_NS" "$@"; }
in_gateway() { ip netns exec "$ZV_GATEWAY_NS" "$@"; }
ticks=$(getconf CLK_TCK)
cpu_seconds() { awk -v t="$ticks" '{print ($14 + $15) / t}' "/proc/$1/stat" 2>/dev/null || echo 0; }
median() { sort -g | awk '{v[NR]=$1} END {if (NR == 0) print 0; else if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

testbed_start "$ZV_GATEWAY_NS" "$work/gateway.out" "$bin/zelvane-gateway" --listen "$ZV_PHYSICAL_GATEWAY:4433" \
  --user bench:bench --pool 10.8.0.0/24 --tun zvgw0 --mtu 1400 --log "$work/gateway.log"
zelvane_gateway_pid=$ZV_LAST_PID
testbed_wait_for "$work/gateway.log" '"message":"Gateway listening"' || { echo "gateway did not start" >&2; exit 1; }
testbed_start "$ZV_GATEWAY_NS" "$work/iperf.out" iperf3 -s
sleep 0.3
printf 'bench\n' >"$work/password"

# measure <label> <target address> <client-side pid or empty> <gateway-side pid or empty>: appends
# one line to $work/results
measure() {
  local label=$1 target=$2 backend=$3 gateway_pid=$4 run tcp1=() tcp4=() p50=() p99=() cpu_b=() cpu_g=()
  for run in $(seq 1 "$runs"); do
    local b0 g0 b1 g1 bytes
    b0=$([ -n "$backend" ] && cpu_seconds "$backend" || echo 0); g0=$([ -n "$gateway_pid" ] && cpu_seconds "$gateway_pid" || echo 0)
    in_client iperf3 -c "$target" -t "$seconds" -J >"$work/tcp1.json" 2>/dev/null
    b1=$([ -n "$backend" ] && cpu_seconds "$backend" || echo 0); g1=$([ -n "$gateway_pid" ] && cpu_seconds "$gateway_pid" || echo 0)
    bytes=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["end"]["sum_received"]["bytes"])' "$work/tcp1.json" 2>/dev/null || echo 0)
    tcp1+=("$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["end"]["sum_received"]["bits_per_second"]/1e9)' "$work/tcp1.json" 2>/dev/null || echo 0)")
    cpu_b+=("$(python3 -c "print(($b1-$b0)/max($bytes,1)*1e9)")")
    cpu_g+=("$(python3 -c "print(($g1-$g0)/max($bytes,1)*1e9)")")
    in_client iperf3 -c "$target" -t "$seconds" -P 4 -J >"$work/tcp4.json" 2>/dev/null
    tcp4+=("$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["end"]["sum_received"]["bits_per_second"]/1e9)' "$work/tcp4.json" 2>/dev/null || echo 0)")
    in_client ping -c 200 -i 0.005 -q "$target" >/dev/null 2>&1  # warm up
    in_client ping -c 500 -i 0.002 "$target" 2>/dev/null | awk -F'time=' '/time=/{split($2,a," "); print a[1]*1000}' | sort -g >"$work/rtt"
    p50+=("$(median <"$work/rtt")")
    p99+=("$(awk '{v[NR]=$1} END {i=int(NR*0.99); if (i<1) i=1; print v[i]}' "$work/rtt")")
  done
  printf '%s %s %s %s %s %s %s\n' "$label" \
    "$(printf '%s\n' "${tcp1[@]}" | median)" "$(printf '%s\n' "${tcp4[@]}" | median)" \
    "$(printf '%s\n' "${p50[@]}" | median)" "$(printf '%s\n' "${p99[@]}" | median)" \
    "$(printf '%s\n' "${cpu_b[@]}" | median)" "$(printf '%s\n' "${cpu_g[@]}" | median)" >>"$work/results"
}

measure "raw-veth" "$ZV_PHYSICAL_GATEWAY" "" ""

# wireguard-go on both sides (it prefers the kernel's WireGuard unless told otherwise).
umask 077
wg genkey >"$work/client.key" && wg pubkey <"$work/client.key" >"$work/client.pub"
wg genkey >"$work/gateway.key" && wg pubkey <"$work/gateway.key" >"$work/gateway.pub"
# Each side's control socket is /var/run/wireguard/<name>.sock, shared by all namespaces: the two
# interfaces need different names.
declare -A wg_pid
for side in client gateway; do
  ns=$([ "$side" = client ] && echo "$ZV_CLIENT_NS" || echo "$ZV_GATEWAY_NS")
  testbed_start "$ns" "$work/wg-$side.log" env WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 wireguard-go -f "zvw$ZV_ID-${side:0:1}"
  wg_pid[$side]=$ZV_LAST_PID
  for _ in $(seq 1 100); do ip -n "$ns" link show "zvw$ZV_ID-${side:0:1}" >/dev/null 2>&1 && break; sleep 0.05; done
done
wg_client="zvw$ZV_ID-c" wg_gateway="zvw$ZV_ID-g"
ip netns exec "$ZV_CLIENT_NS" wg set "$wg_client" private-key "$work/client.key" listen-port 51820 \
  peer "$(cat "$work/gateway.pub")" endpoint "$ZV_PHYSICAL_GATEWAY:51820" allowed-ips 10.99.0.1/32
ip netns exec "$ZV_GATEWAY_NS" wg set "$wg_gateway" private-key "$work/gateway.key" listen-port 51820 \
  peer "$(cat "$work/client.pub")" endpoint "$ZV_CLIENT_ADDR:51820" allowed-ips 10.99.0.2/32
ip -n "$ZV_CLIENT_NS" addr add 10.99.0.2/24 dev "$wg_client" && ip -n "$ZV_CLIENT_NS" link set "$wg_client" mtu 1420 up
ip -n "$ZV_GATEWAY_NS" addr add 10.99.0.1/24 dev "$wg_gateway" && ip -n "$ZV_GATEWAY_NS" link set "$wg_gateway" mtu 1420 up
if in_client ping -c 3 -i 0.2 -W 2 10.99.0.1 >/dev/null; then
  measure "wireguard-go" 10.99.0.1 "${wg_pid[client]}" "${wg_pid[gateway]}"
  echo "wireguard-go $(awk '/VmHWM/{print $2}' "/proc/${wg_pid[client]}/status")" >>"$work/rss"
else
  echo "wireguard-go did not come up; see $work/wg-*.log" >&2
fi
kill -TERM "${wg_pid[client]}" "${wg_pid[gateway]}" 2>/dev/null
for method in xor aes none; do
  testbed_start "$ZV_CLIENT_NS" "$work/connect-$method.events" "$work/bin/zelvane-connect" \
    --server "$ZV_PHYSICAL_GATEWAY:4433" --user bench --password-file "$work/password" --encryption "$method" \
    --log "$work/connect-$method.log"
  client_pid=$ZV_LAST_PID
  testbed_wait_for "$work/connect-$method.events" '"event":"connected"' 20 || { echo "no session for $method" >&2; continue; }
  measure "zelvane-$method" 10.8.0.1 "$client_pid" "$zelvane_gateway_pid"
  rss=$(awk '/VmHWM/{print $2}' "/proc/$client_pid/status")
  echo "zelvane-$method $rss" >>"$work/rss"
  kill -TERM "$client_pid"
  testbed_wait_for "$work/connect-$method.events" '"event":"stopped"' 10
done
gateway_rss=$(awk '/VmHWM/{print $2}' "/proc/$zelvane_gateway_pid/status")

python3 - "$work/results" "$work/rss" "$gateway_rss" "$runs" "$seconds" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
rss = dict(l.split() for l in open(sys.argv[2]))
raw = rows[0]
wg = next((r for r in rows if r[0] == "wireguard-go"), None)
def ratio(value, base):
    value, base = float(value), float(base) if base is not None else 0.0
    return f"{value / base:5.2f}x" if base else "  n/a"
print(f"runs={sys.argv[4]} x {sys.argv[5]} s, medians; (ratio to wireguard-go / to raw veth)")
print(f"{'path':14} {'TCP 1 stream Gbit/s':>30} {'TCP 4 streams Gbit/s':>30} {'RTT p50 us':>11} {'RTT p99 us':>11}"
      f" {'client s/GB':>12} {'gateway s/GB':>13} {'peak RSS KB':>12}")
for name, t1, t4, p50, p99, cb, cg in rows:
    print(f"{name:14} {float(t1):8.3f} ({ratio(t1, wg[1] if wg else None)} / {ratio(t1, raw[1])})"
          f" {float(t4):8.3f} ({ratio(t4, wg[2] if wg else None)} / {ratio(t4, raw[2])})"
          f" {float(p50):11.0f} {float(p99):11.0f} {float(cb):12.2f} {float(cg):13.2f} {rss.get(name, '-'):>12}")
xor = next((r for r in rows if r[0] == "zelvane-xor"), None)
if xor:
    print(f"summary: zelvane-xor TCP {float(xor[1]):.3f} Gbit/s = {ratio(xor[1], wg[1] if wg else None).strip()} wireguard-go,"
          f" {ratio(xor[1], raw[1]).strip()} raw veth; added RTT {float(xor[3]) - float(raw[3]):.0f} us;"
          f" zelvane-gateway peak RSS {sys.argv[3]} KB")
PY
