#!/usr/bin/env bash
# Data-path figures of the tunnel, side by side with the raw veth path, in the namespace test bed.
# Not part of the tests. Usage (as root): bench/tunnel_bench.sh [bin dir] ; RUNS=3 SECONDS_PER_RUN=10
#
#   path        TCP 1 stream / 4 streams (iperf3), ping RTT median and p99 at idle, CPU seconds per
#               GB of the backend (zelvane-connect) and of the gateway during the 1-stream run
#   raw veth    client namespace -> gateway namespace, no tunnel
#   zelvane-*   client -> ZelvaneTun -> UDP -> zelvane-gateway -> its TUN, per payload method
#
# Figures are medians of RUNS runs; each is printed with its ratio to raw veth.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
runs=${RUNS:-3}
seconds=${SECONDS_PER_RUN:-10}
source "$here/../scripts/netns-testbed.sh"
testbed_require_root || exit 1
command -v iperf3 >/dev/null || { echo "iperf3 is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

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
gateway_pid=$ZV_LAST_PID
testbed_wait_for "$work/gateway.log" '"message":"Gateway listening"' || { echo "gateway did not start" >&2; exit 1; }
testbed_start "$ZV_GATEWAY_NS" "$work/iperf.out" iperf3 -s
sleep 0.3
printf 'bench\n' >"$work/password"

# measure <label> <target address> <backend pid or empty>: appends one line to $work/results
measure() {
  local label=$1 target=$2 backend=$3 run tcp1=() tcp4=() p50=() p99=() cpu_b=() cpu_g=()
  for run in $(seq 1 "$runs"); do
    local b0 g0 b1 g1 bytes
    b0=$([ -n "$backend" ] && cpu_seconds "$backend" || echo 0); g0=$(cpu_seconds "$gateway_pid")
    in_client iperf3 -c "$target" -t "$seconds" -J >"$work/tcp1.json" 2>/dev/null
    b1=$([ -n "$backend" ] && cpu_seconds "$backend" || echo 0); g1=$(cpu_seconds "$gateway_pid")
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

measure "raw-veth" "$ZV_PHYSICAL_GATEWAY" ""
for method in xor aes none; do
  testbed_start "$ZV_CLIENT_NS" "$work/connect-$method.events" "$work/bin/zelvane-connect" \
    --server "$ZV_PHYSICAL_GATEWAY:4433" --user bench --password-file "$work/password" --encryption "$method" \
    --log "$work/connect-$method.log"
  client_pid=$ZV_LAST_PID
  testbed_wait_for "$work/connect-$method.events" '"event":"connected"' 20 || { echo "no session for $method" >&2; continue; }
  measure "zelvane-$method" 10.8.0.1 "$client_pid"
  rss=$(awk '/VmHWM/{print $2}' "/proc/$client_pid/status")
  echo "$method $rss" >>"$work/rss"
  kill -TERM "$client_pid"
  testbed_wait_for "$work/connect-$method.events" '"event":"stopped"' 10
done
gateway_rss=$(awk '/VmHWM/{print $2}' "/proc/$gateway_pid/status")

python3 - "$work/results" "$work/rss" "$gateway_rss" "$runs" "$seconds" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
rss = dict(l.split() for l in open(sys.argv[2])) if sys.argv[2] else {}
raw = rows[0]
def ratio(value, base):
    value, base = float(value), float(base)
    return f"{value / base:5.2f}x" if base else "  n/a"
print(f"runs={sys.argv[4]} x {sys.argv[5]} s, medians; ratios to raw veth")
print(f"{'path':14} {'TCP 1 (Gbit/s)':>22} {'TCP 4 (Gbit/s)':>22} {'RTT p50 (us)':>14} {'RTT p99 (us)':>13} {'backend s/GB':>13} {'gateway s/GB':>13} {'peak RSS KB':>12}")
for row in rows:
    name, t1, t4, p50, p99, cb, cg = row
    method = name.split('-', 1)[1] if name.startswith('zelvane-') else None
    print(f"{name:14} {float(t1):8.3f} ({ratio(t1, raw[1])}) {float(t4):12.3f} ({ratio(t4, raw[2])}) {float(p50):14.0f} {float(p99):13.0f}"
          f" {float(cb):13.2f} {float(cg):13.2f} {rss.get(method, '-'):>12}")
xor = next((r for r in rows if r[0] == 'zelvane-xor'), None)
if xor:
    print(f"summary: zelvane-xor TCP {float(xor[1]):.3f} Gbit/s ({ratio(xor[1], raw[1]).strip()} of raw veth), "
          f"added RTT {float(xor[3]) - float(raw[3]):.0f} us, gateway peak RSS {sys.argv[3]} KB")
PY
