#!/usr/bin/env python3
"""Prints the tunnel benchmark's tables from its samples ("label metric value" lines, one per run).

Usage: tunnel_bench_report.py RESULTS GATEWAY_RSS_KB
"""
import statistics
import sys
from collections import defaultdict

samples = defaultdict(lambda: defaultdict(list))
order = []
for line in open(sys.argv[1]):
    label, metric, value = line.split()
    if label not in order:
        order.append(label)
    samples[label][metric].append(float(value))
gateway_rss = sys.argv[2]


def get(label, metric):
    values = samples.get(label, {}).get(metric)
    return statistics.median(values) if values else None


def ratio(label, metric, base):
    value, reference = get(label, metric), get(base, metric)
    return f"{value / reference:5.2f}x" if value is not None and reference else "  n/a"


def with_ratios(label, metric, fmt):
    value = get(label, metric)
    text = format(value, fmt) if value is not None else "-"
    return f"{text} ({ratio(label, metric, 'wireguard-go')}/{ratio(label, metric, 'raw-veth')})"


def kpps_with_ratios(label, metric):
    pps = get(label, metric)
    return f"{pps / 1000:7.1f} ({ratio(label, metric, 'wireguard-go')}/{ratio(label, metric, 'raw-veth')})" if pps is not None else "-"


def cell(label, metric, fmt, width):
    value = get(label, metric)
    return format(value, fmt).rjust(width) if value is not None else "-".rjust(width)


# The two-gateway check has lines of its own.
paths = [label for label in order if not label.startswith("gateways-")]
udp = sorted({m[3:-4] for label in paths for m in samples[label] if m.startswith("udp") and m.endswith("_pps") and "_lossless" not in m}, key=int)
print("medians; (ratio to wireguard-go/to raw veth)")
header = f"{'path':13} {'TCP 1 Gbit/s':>23} {'TCP 4 Gbit/s':>23} {'TCP 1 down Gbit/s':>23}"
for size in udp:
    header += f" {'UDP ' + size + ' B kpps':>22} {'loss%':>5} {'<=1% loss kpps':>22}"
print(header)
for label in paths:
    row = f"{label:13} {with_ratios(label, 'tcp1', '8.3f'):>23} {with_ratios(label, 'tcp4', '8.3f'):>23}"
    row += f" {with_ratios(label, 'tcp1_down', '8.3f'):>23}"
    for size in udp:
        row += f" {kpps_with_ratios(label, f'udp{size}_pps'):>22} {cell(label, f'udp{size}_loss', '5.1f', 5)}"
        row += f" {kpps_with_ratios(label, f'udp{size}_lossless_pps'):>22}"
    print(row)
print()
print(f"{'path':13} {'RTT idle p50/p99 us':>20} {'RTT 1 CPU p50/p99 us':>20} {'4 wake-ups us (1 CPU)':>21}"
      f" {'RTT load p50/p99 us':>20} {'cli s/GB':>9} {'gw s/GB':>8}"
      f" {'cli %core':>9} {'gw %core':>9} {'peak RSS KB':>11} {'idle %core':>10} {'idle wake/s':>11}")
for label in paths:
    idle_cpu = get(label, "idle_cpu_s_per_min")
    idle = f"{idle_cpu / 60 * 100:10.2f}" if idle_cpu is not None else "-".rjust(10)
    print(f"{label:13} {cell(label, 'rtt_idle_p50', '.0f', 9)}/{cell(label, 'rtt_idle_p99', '.0f', 10)}"
          f" {cell(label, 'rtt_one_cpu_p50', '.0f', 9)}/{cell(label, 'rtt_one_cpu_p99', '.0f', 10)}"
          f" {cell(label, 'wake_floor_p50', '.0f', 14)} ({cell(label, 'wake_floor_one_cpu_p50', '.0f', 4)})"
          f" {cell(label, 'rtt_load_p50', '.0f', 9)}/{cell(label, 'rtt_load_p99', '.0f', 10)}"
          f" {cell(label, 'cpu_backend_s_per_gb', '.2f', 9)} {cell(label, 'cpu_gateway_s_per_gb', '.2f', 8)}"
          f" {cell(label, 'share_backend', '.0f', 9)} {cell(label, 'share_gateway', '.0f', 9)}"
          f" {cell(label, 'rss_kb', '.0f', 11)} {idle} {cell(label, 'idle_wakeups_per_s', '.1f', 11)}")
print(f"zelvane-gateway peak RSS {gateway_rss} KB")

one, two = get("gateways-1", "tcp_total"), get("gateways-2", "tcp_total")
if one is not None and two is not None:
    print(f"two clients, 2 streams each: {one:.3f} Gbit/s through one gateway"
          f" ({get('gateways-1', 'share_gateway'):.0f} % of a core), {two:.3f} Gbit/s each through its own"
          f" ({get('gateways-2', 'share_gateway'):.0f} % + {get('gateways-2', 'share_second_gateway'):.0f} %):"
          f" a second gateway gives {two / one:.2f}x")
ours = [label for label in order if label.startswith("zelvane-")]
if ours:
    # The gateway is the bottleneck only if it saturates a core while the backend does not.
    shares = [(label, get(label, "share_backend"), get(label, "share_gateway")) for label in ours]
    worst = max(shares, key=lambda s: s[2] or 0)
    print(f"gateway during the 1-stream run: at most {worst[2]:.0f} % of one core ({worst[0]}; backend {worst[1]:.0f} %);"
          f" gateway below backend for {sum(1 for _, b, g in shares if g < b)}/{len(shares)} methods")
    idle = [(label, get(label, "idle_cpu_s_per_min"), get(label, "idle_wakeups_per_s"), get(label, "idle_threads"))
            for label in ours if get(label, "idle_cpu_s_per_min") is not None]
    for label, cpu, wakeups, threads in idle:
        print(f"idle {label}: {cpu:.3f} CPU s/min ({cpu / 60 * 100:.2f} % of a core), {wakeups:.1f} wake-ups/s over"
              f" {threads:.0f} threads -> {'sleeps (timers only)' if wakeups < 20 else 'POLLS'}")


def target(name, value, ok, text):
    if value is None:
        return f"{name} n/a"
    return f"{name} {'met' if ok else 'NOT met'} ({text})"


xor, aes, wg, raw = "zelvane-xor", "zelvane-aes", "wireguard-go", "raw-veth"
parts = []
tcp = get(xor, "tcp1"), get(wg, "tcp1")
parts.append(target("TCP>=3x wg", tcp[0] and tcp[1], tcp[0] and tcp[1] and tcp[0] >= 3 * tcp[1],
                    f"{tcp[0] / tcp[1]:.2f}x" if tcp[0] and tcp[1] else ""))
a = get(aes, "tcp1")
parts.append(target("AES within 25% of XOR", a and tcp[0], a and tcp[0] and a >= 0.75 * tcp[0],
                    f"{a / tcp[0] * 100:.0f} %" if a and tcp[0] else ""))
small = udp[0] if udp else None
p = (get(xor, f"udp{small}_pps"), get(wg, f"udp{small}_pps")) if small else (None, None)
parts.append(target(f"UDP {small} B pps>=2x wg (sender without a limit)", p[0] and p[1], p[0] and p[1] and p[0] >= 2 * p[1],
                    f"{p[0] / p[1]:.2f}x" if p[0] and p[1] else ""))
q = (get(xor, f"udp{small}_lossless_pps"), get(wg, f"udp{small}_lossless_pps")) if small else (None, None)
parts.append(target(f"UDP {small} B pps>=2x wg at <=1 % loss", q[0] and q[1], q[0] and q[1] and q[0] >= 2 * q[1],
                    f"{q[0] / q[1]:.2f}x" if q[0] and q[1] else ""))
r = get(xor, "rtt_idle_p50"), get(raw, "rtt_idle_p50")
added = r[0] - r[1] if r[0] is not None and r[1] is not None else None
w = get(xor, "rtt_one_cpu_p50"), get(raw, "rtt_one_cpu_p50")
rtt_notes = f"; {w[0] - w[1]:.0f} us on one CPU" if None not in w else ""
# What four threads sleeping between pings cost by themselves, measured beside the pings: the
# least any tunnel that sleeps when idle can add.
floor = get(xor, "wake_floor_p50")
rtt_notes += f"; 4 sleeping wake-ups alone {floor:.0f} us" if floor is not None else ""
parts.append(target("added idle RTT<=100us", added, added is not None and added <= 100,
                    f"{added:.0f} us{rtt_notes}" if added is not None else ""))
rss = max((get(label, "rss_kb") or 0) for label in ours) if ours else None
parts.append(target("RSS<=15MB", rss, rss is not None and rss <= 15 * 1024, f"{rss / 1024:.1f} MB" if rss else ""))
parts.append(target("second gateway raises nothing", one and two, one and two and two <= 1.1 * one,
                    f"{two / one:.2f}x" if one and two else ""))
idle_cpu = max((get(label, "idle_cpu_s_per_min") or 0) for label in ours) if ours else None
parts.append(target("idle<1% core", idle_cpu, idle_cpu is not None and idle_cpu / 60 * 100 < 1,
                    f"{idle_cpu / 60 * 100:.2f} %" if idle_cpu is not None else ""))
print("summary: " + "; ".join(parts))
