#!/usr/bin/env bash
# Data-path figures of the tunnel, side by side with the raw veth path, in the namespace test bed.
# Not part of the tests. Usage (as root): bench/tunnel_bench.sh [bin dir]
#   RUNS=3 SECONDS_PER_RUN=10 IDLE_SECONDS=20; METHODS="xor aes none"; REFERENCES=1 (0 skips raw veth and
#   wireguard-go, for quick before/after runs of our own path); GATEWAY_CHECK=1 (0 skips the two-gateway
#   run); GATEWAY_THREADS=N (default: one per CPU) for each zelvane-gateway; PERF_DATA=FILE records a perf profile of the backend (zelvane-connect, xor) during its first
#   1-stream TCP run (that run's figures are then disturbed).
#
#   path        TCP 1 stream / 4 streams (iperf3) to the gateway's side, 1 stream from it; ping RTT median
#               and p99 at idle (also with both ends and ping on one CPU) and while the 1-stream run goes; CPU
#               seconds per GB of the backend and of the gateway and their CPU share of one core during
#               the 1-stream run; UDP packets/s received and loss with small and large
#               datagrams from a sender without a limit (iperf3 -u -b 0), and the highest rate carried
#               with at most 1 % loss (paced senders); peak RSS; idle cost of the backend with a session up;
#               beside the idle pings, the round trip of a token through four sleeping threads
#               (WAKE_FLOOR=path of build/bench/wake_floor, found next to the bin dir by default)
#   raw veth      client namespace -> gateway namespace, no tunnel
#   wireguard-go  the reference userspace tunnel between the same namespaces (Debian's wireguard-go)
#   zelvane-*     client -> ZelvaneTun -> UDP -> zelvane-gateway -> its TUN, per payload method
#   gateways-N    two clients at once (2 TCP streams each, XOR) through one gateway, or each through
#                 a gateway instance of its own
#
# Figures are medians of RUNS runs; each is printed with its ratios to wireguard-go and raw veth.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
runs=${RUNS:-3}
seconds=${SECONDS_PER_RUN:-10}
idle_seconds=${IDLE_SECONDS:-20}
methods=${METHODS:-xor aes none}
references=${REFERENCES:-1}
gateway_check=${GATEWAY_CHECK:-1}
gateway_threads=${GATEWAY_THREADS:-$(nproc)}
perf_data=${PERF_DATA:-}
wake_floor=${WAKE_FLOOR:-$bin/../bench/wake_floor}
tunnel_mtu=1400
# The large datagram fills the smallest tunnel MTU (ours, 1400) without IP fragmentation: a 1400-byte
# payload would be split in two on both tunnels and measure fragment reassembly instead.
udp_sizes="64 $((tunnel_mtu - 28))"
source "$here/../scripts/netns-testbed.sh"
testbed_require_root || exit 1
command -v iperf3 >/dev/null || { echo "iperf3 is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
if ! command -v wireguard-go >/dev/null || ! command -v wg >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends wireguard-go wireguard-tools >/dev/null ||
    { echo "cannot install wireguard-go and wireguard-tools" >&2; exit 1; }
fi
[ -z "$perf_data" ] || command -v perf >/dev/null || { echo "PERF_DATA needs perf (linux-perf)" >&2; exit 1; }

load_before=$(cut -d" " -f1-3 /proc/loadavg)
work=$(mktemp -d)
testbed_up
mkdir -p "$work/bin" && cp "$bin/zelvane-connect" "$work/bin/"
trap 'testbed_down; rm -rf "$work"' EXIT
in_client() { ip netns exec "$ZV_CLIENT_NS" "$@"; }
in_gateway() { ip netns exec "$ZV_GATEWAY_NS" "$@"; }
ticks=$(getconf CLK_TCK)
cpu_seconds() { [ -n "$1" ] && awk -v t="$ticks" '{print ($14 + $15) / t}' "/proc/$1/stat" 2>/dev/null || echo 0; }
# CPU time of all the process's threads in ns (ticks are too coarse for an idle process)
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{n += $1} END {printf "%.0f\n", n}'; }
# Context switches of all the process's threads: each one is a sleep/wake-up or a preemption.
context_switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {n += $2} END {print n + 0}'; }
now() { date +%s.%N; }
json() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print($2)" "$1" 2>/dev/null || echo 0; }
# RTT samples in microseconds from ping's output, then their median and p99
rtt_samples() { awk -F'time=' '/time=/{split($2,a," "); print a[1]*1000}' | sort -g; }
# record <label> <metric> <value>: one sample; the report takes the median per label and metric
record() { echo "$1 $2 $3" >>"$work/results"; }
record_rtt() {
  record "$1" "$2_p50" "$(awk '{v[NR]=$1} END {print NR ? v[int((NR+1)/2)] : 0}' "$3")"
  record "$1" "$2_p99" "$(awk '{v[NR]=$1} END {i=int(NR*0.99); if (i<1) i=1; print NR ? v[i] : 0}' "$3")"
}

testbed_start "$ZV_GATEWAY_NS" "$work/gateway.out" "$bin/zelvane-gateway" --listen "$ZV_PHYSICAL_GATEWAY:4433" \
  --user bench:bench --pool 198.18.0.0/24 --tun zvgw0 --mtu "$tunnel_mtu" --threads "$gateway_threads" --log "$work/gateway.log"
zelvane_gateway_pid=$ZV_LAST_PID
testbed_wait_for "$work/gateway.log" '"message":"Gateway listening"' || { echo "gateway did not start" >&2; exit 1; }
testbed_start "$ZV_GATEWAY_NS" "$work/iperf.out" iperf3 -s
sleep 0.3
printf 'bench\n' >"$work/password"

# wake_floor_p50 [command prefix]: median round trip in µs of a token through four threads that
# sleep between rounds, 2 ms apart as the idle pings are.
wake_floor_p50() { "$@" "$wake_floor" --hops 4 --rounds 500 --gap-us 2000 | cut -d" " -f1; }

# lossless_rate <target> <payload bytes> <upper bound, packets/s>: the highest rate (packets/s) at which
# at most 1 % of the datagrams are lost, by bisection over paced senders (iperf3 -b), 2 s a step.
lossless_rate() {
  local target=$1 size=$2 low=0 high=$3 rate step loss
  for step in 1 2 3 4 5 6 7; do
    rate=$(((low + high) / 2))
    in_client iperf3 -c "$target" -u -b $((rate * size * 8)) -l "$size" -t 2 -J >"$work/paced.json" 2>/dev/null
    loss=$(json "$work/paced.json" 'd["end"]["sum"]["lost_percent"]')
    if python3 -c "import sys; sys.exit(0 if float('$loss') <= 1 else 1)"; then low=$rate; else high=$rate; fi
    sleep 0.3
  done
  echo "$low"
}

# measure <label> <target address> <client-side pid or empty> <gateway-side pid or empty>
measure() {
  local label=$1 target=$2 backend=$3 gateway_pid=$4 run size
  for run in $(seq 1 "$runs"); do
    local b0 g0 t0 b1 g1 t1 bytes ping_pid profile_pid=""
    # 1 stream, with a ping beside it (from 1 s in, ending before the stream does)
    in_client ping -i 0.01 -c $(((seconds - 2) * 100)) "$target" >"$work/ping-load" 2>/dev/null &
    ping_pid=$!
    if [ -n "$perf_data" ] && [ "$label" = zelvane-xor ] && [ "$run" = 1 ]; then
      perf record -e cpu-clock -F 4000 -g -p "$backend" -o "$perf_data" -- sleep "$((seconds - 1))" >"$work/perf.out" 2>&1 &
      profile_pid=$!
    fi
    b0=$(cpu_seconds "$backend"); g0=$(cpu_seconds "$gateway_pid"); t0=$(now)
    in_client iperf3 -c "$target" -t "$seconds" -J >"$work/tcp1.json" 2>/dev/null
    b1=$(cpu_seconds "$backend"); g1=$(cpu_seconds "$gateway_pid"); t1=$(now)
    wait "$ping_pid"
    [ -z "$profile_pid" ] || wait "$profile_pid"
    bytes=$(json "$work/tcp1.json" 'd["end"]["sum_received"]["bytes"]')
    record "$label" tcp1 "$(json "$work/tcp1.json" 'd["end"]["sum_received"]["bits_per_second"]/1e9')"
    record "$label" cpu_backend_s_per_gb "$(python3 -c "print(($b1-$b0)/max($bytes,1)*1e9)")"
    record "$label" cpu_gateway_s_per_gb "$(python3 -c "print(($g1-$g0)/max($bytes,1)*1e9)")"
    record "$label" share_backend "$(python3 -c "print(($b1-$b0)/($t1-$t0)*100)")"
    record "$label" share_gateway "$(python3 -c "print(($g1-$g0)/($t1-$t0)*100)")"
    rtt_samples <"$work/ping-load" >"$work/rtt"
    record_rtt "$label" rtt_load "$work/rtt"

    in_client iperf3 -c "$target" -t "$seconds" -P 4 -J >"$work/tcp4.json" 2>/dev/null
    record "$label" tcp4 "$(json "$work/tcp4.json" 'd["end"]["sum_received"]["bits_per_second"]/1e9')"
    # The other way: the gateway's side sends, the client receives (a download).
    in_client iperf3 -c "$target" -t "$seconds" -R -J >"$work/tcp1r.json" 2>/dev/null
    record "$label" tcp1_down "$(json "$work/tcp1r.json" 'd["end"]["sum_received"]["bits_per_second"]/1e9')"

    in_client ping -c 200 -i 0.005 -q "$target" >/dev/null 2>&1  # warm up
    in_client ping -c 500 -i 0.002 "$target" 2>/dev/null | rtt_samples >"$work/rtt"
    record_rtt "$label" rtt_idle "$work/rtt"
    # The same with both ends and ping on one CPU: no wake-up goes to another, halted CPU (on a VM a
    # trip through the hypervisor each); what is left is the path's own time.
    for pid in $backend $gateway_pid; do taskset -a -p -c 0 "$pid" >/dev/null; done
    in_client taskset -c 0 ping -c 500 -i 0.002 "$target" 2>/dev/null | rtt_samples >"$work/rtt"
    for pid in $backend $gateway_pid; do taskset -a -p -c "0-$(($(nproc) - 1))" "$pid" >/dev/null; done
    record_rtt "$label" rtt_one_cpu "$work/rtt"
    # The floor of those round trips: four threads that sleep between pings, passing a token
    # (spread over the CPUs, then on one), in the same minutes.
    if [ -x "$wake_floor" ]; then
      record "$label" wake_floor_p50 "$(wake_floor_p50)"
      record "$label" wake_floor_one_cpu_p50 "$(wake_floor_p50 taskset -c 0)"
    fi

    # Unlimited rate: the sender runs as fast as it can; what counts is what arrives at the far end.
    # Then the highest rate the path carries with at most 1 % lost, below what that sender offered.
    for size in $udp_sizes; do
      in_client iperf3 -c "$target" -u -b 0 -l "$size" -t "$seconds" -J >"$work/udp.json" 2>/dev/null
      record "$label" "udp${size}_pps" "$(json "$work/udp.json" '(d["end"]["sum"]["packets"]-d["end"]["sum"]["lost_packets"])/d["end"]["sum"]["seconds"]')"
      record "$label" "udp${size}_loss" "$(json "$work/udp.json" 'd["end"]["sum"]["lost_percent"]')"
      sleep 0.5  # let the receiver drain before the next test
      record "$label" "udp${size}_lossless_pps" \
        "$(lossless_rate "$target" "$size" "$(json "$work/udp.json" 'int(d["end"]["sum"]["packets"]/d["end"]["sum"]["seconds"])')")"
    done
  done
}

# idle_cost <label> <pid>: CPU and wake-ups of an idle process with its session up
idle_cost() {
  local label=$1 pid=$2 c0 w0 t0 c1 w1 t1
  sleep 2
  c0=$(cpu_ns "$pid"); w0=$(context_switches "$pid"); t0=$(now)
  sleep "$idle_seconds"
  c1=$(cpu_ns "$pid"); w1=$(context_switches "$pid"); t1=$(now)
  record "$label" idle_cpu_s_per_min "$(python3 -c "print(($c1-$c0)/1e9/($t1-$t0)*60)")"
  record "$label" idle_wakeups_per_s "$(python3 -c "print(($w1-$w0)/($t1-$t0))")"
  record "$label" idle_threads "$(ls /proc/"$pid"/task | wc -l)"
}

if [ "$references" = 1 ]; then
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
    peer "$(cat "$work/gateway.pub")" endpoint "$ZV_PHYSICAL_GATEWAY:51820" allowed-ips 198.18.99.1/32
  ip netns exec "$ZV_GATEWAY_NS" wg set "$wg_gateway" private-key "$work/gateway.key" listen-port 51820 \
    peer "$(cat "$work/client.pub")" endpoint "$ZV_CLIENT_ADDR:51820" allowed-ips 198.18.99.2/32
  ip -n "$ZV_CLIENT_NS" addr add 198.18.99.2/24 dev "$wg_client" && ip -n "$ZV_CLIENT_NS" link set "$wg_client" mtu 1420 up
  ip -n "$ZV_GATEWAY_NS" addr add 198.18.99.1/24 dev "$wg_gateway" && ip -n "$ZV_GATEWAY_NS" link set "$wg_gateway" mtu 1420 up
  if in_client ping -c 3 -i 0.2 -W 2 198.18.99.1 >/dev/null; then
    idle_cost "wireguard-go" "${wg_pid[client]}"
    measure "wireguard-go" 198.18.99.1 "${wg_pid[client]}" "${wg_pid[gateway]}"
    record "wireguard-go" rss_kb "$(awk '/VmHWM/{print $2}' "/proc/${wg_pid[client]}/status")"
  else
    echo "wireguard-go did not come up; see $work/wg-*.log" >&2
fi
kill -TERM "${wg_pid[client]}" "${wg_pid[gateway]}" 2>/dev/null
fi
for method in $methods; do
  testbed_start "$ZV_CLIENT_NS" "$work/connect-$method.events" "$work/bin/zelvane-connect" \
    --server "$ZV_PHYSICAL_GATEWAY:4433" --user bench --password-file "$work/password" --encryption "$method" \
    --mtu "$tunnel_mtu" --log "$work/connect-$method.log"
  client_pid=$ZV_LAST_PID
  testbed_wait_for "$work/connect-$method.events" '"event":"connected"' 20 || { echo "no session for $method" >&2; continue; }
  idle_cost "zelvane-$method" "$client_pid"
  measure "zelvane-$method" 198.18.0.1 "$client_pid" "$zelvane_gateway_pid"
  record "zelvane-$method" rss_kb "$(awk '/VmHWM/{print $2}' "/proc/$client_pid/status")"
  kill -TERM "$client_pid"
  testbed_wait_for "$work/connect-$method.events" '"event":"stopped"' 10
done
gateway_rss=$(awk '/VmHWM/{print $2}' "/proc/$zelvane_gateway_pid/status")

# Is the gateway the limit? Two clients (the second in a namespace of its own) send 2 streams each
# at once (XOR), first both through the one gateway, then the second through a gateway instance of
# its own. Were one gateway the limit, the second instance would raise the total.
if [ "$gateway_check" = 1 ]; then
  second_ns="zvd-$ZV_ID"
  ip netns add "$second_ns" && ZV_TESTBED_NAMESPACES+=("$second_ns")
  ip -n "$second_ns" link set lo up
  ip link add "zv$ZV_ID-d" netns "$second_ns" type veth peer name "zv$ZV_ID-h" netns "$ZV_GATEWAY_NS"
  ip -n "$second_ns" addr add 192.0.2.2/24 dev "zv$ZV_ID-d"
  ip -n "$ZV_GATEWAY_NS" addr add 192.0.2.1/24 dev "zv$ZV_ID-h"
  ip -n "$second_ns" link set "zv$ZV_ID-d" up
  ip -n "$ZV_GATEWAY_NS" link set "zv$ZV_ID-h" up
  ip -n "$second_ns" route add default via 192.0.2.1
  testbed_start "$ZV_GATEWAY_NS" "$work/gateway2.out" "$bin/zelvane-gateway" --listen 192.0.2.1:4434 \
    --user bench:bench --pool 198.18.1.0/24 --tun zvgw1 --mtu "$tunnel_mtu" --threads "$gateway_threads" --log "$work/gateway2.log"
  second_gateway_pid=$ZV_LAST_PID
  testbed_start "$ZV_GATEWAY_NS" "$work/iperf2.out" iperf3 -s -p 5202
  # Each client keeps its state next to its program.
  mkdir -p "$work/bin2" && cp "$bin/zelvane-connect" "$work/bin2/"
  testbed_wait_for "$work/gateway2.log" '"message":"Gateway listening"' || echo "second gateway did not start" >&2
  # The two set-ups take turns, run by run, so that a drift of the machine's speed during the check
  # falls on both alike.
  for run in $(seq 1 "$runs"); do
    for gateways in 1 2; do
      label="gateways-$gateways"
      server=$([ "$gateways" = 1 ] && echo "$ZV_PHYSICAL_GATEWAY:4433" || echo "192.0.2.1:4434")
      second_target=$([ "$gateways" = 1 ] && echo 198.18.0.1 || echo 198.18.1.1)
      events="$work/$label-$run"
      testbed_start "$ZV_CLIENT_NS" "$events-a.events" "$work/bin/zelvane-connect" --server "$ZV_PHYSICAL_GATEWAY:4433" \
        --user bench --password-file "$work/password" --encryption xor --mtu "$tunnel_mtu" --log "$events-a.log"
      first_pid=$ZV_LAST_PID
      testbed_start "$second_ns" "$events-b.events" "$work/bin2/zelvane-connect" --server "$server" \
        --user bench --password-file "$work/password" --encryption xor --mtu "$tunnel_mtu" --log "$events-b.log"
      second_pid=$ZV_LAST_PID
      if testbed_wait_for "$events-a.events" '"event":"connected"' 20 &&
        testbed_wait_for "$events-b.events" '"event":"connected"' 20; then
        g0=$(cpu_seconds "$zelvane_gateway_pid"); h0=$(cpu_seconds "$second_gateway_pid"); t0=$(now)
        in_client iperf3 -c 198.18.0.1 -t "$seconds" -P 2 -J >"$work/first.json" 2>/dev/null &
        first_iperf=$!
        ip netns exec "$second_ns" iperf3 -c "$second_target" -p 5202 -t "$seconds" -P 2 -J >"$work/second.json" 2>/dev/null
        wait "$first_iperf"
        g1=$(cpu_seconds "$zelvane_gateway_pid"); h1=$(cpu_seconds "$second_gateway_pid"); t1=$(now)
        first=$(json "$work/first.json" 'd["end"]["sum_received"]["bits_per_second"]/1e9')
        second=$(json "$work/second.json" 'd["end"]["sum_received"]["bits_per_second"]/1e9')
        record "$label" tcp_total "$(python3 -c "print($first + $second)")"
        record "$label" share_gateway "$(python3 -c "print(($g1-$g0)/($t1-$t0)*100)")"
        record "$label" share_second_gateway "$(python3 -c "print(($h1-$h0)/($t1-$t0)*100)")"
      else
        echo "no sessions for the gateway check ($label, run $run)" >&2
      fi
      kill -TERM "$first_pid" "$second_pid"
      testbed_wait_for "$events-a.events" '"event":"stopped"' 10
      testbed_wait_for "$events-b.events" '"event":"stopped"' 10
    done
  done
fi

echo "runs=$runs x $seconds s, idle window $idle_seconds s, UDP sizes $udp_sizes B, $(nproc) CPUs, $gateway_threads gateway threads; load before: $load_before"
python3 "$here/tunnel_bench_report.py" "$work/results" "$gateway_rss"
