#!/usr/bin/env bash
# Runs the physical-interface test of the Windows build under Wine inside a network namespace with
# known default routes: through an uplink (metric 50), through an adapter named like ours (metric
# 5) and through an interface with only a link-local address (metric 1). The uplink must win; once
# its route is gone, none qualifies. Wine reads the namespace's routes, so it gets a prefix (and a
# wineserver) of its own started inside it.
# Usage: physical_interface_test.sh <wine> <test program> <prefix folder>
set -euo pipefail
wine=$1 program=$2 prefix=$3

ns="zvwin-$$"
cleanup() {
  WINEPREFIX="$prefix" ip netns exec "$ns" "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
ip netns add "$ns"
in_ns() { ip -n "$ns" "$@"; }
in_ns link set lo up
add_uplink() {  # name address gateway metric
  in_ns link add "$1" type veth peer name "$1-peer"
  in_ns address add "$2" dev "$1"
  in_ns link set "$1-peer" up
  in_ns link set "$1" up
  in_ns route add default via "$3" dev "$1" metric "$4"
}
add_uplink uplink0 198.51.100.2/24 198.51.100.1 50
add_uplink ZelvaneTun 203.0.113.2/24 203.0.113.1 5
add_uplink linklocal0 169.254.7.2/16 169.254.7.1 1

run() {
  ZELVANE_EXPECT_PHYSICAL="$1" WINEPREFIX="$prefix" WINEDEBUG=-all \
    ip netns exec "$ns" "$wine" "$program" --gtest_filter='*PhysicalInterface*'
}
run "uplink0 198.51.100.1 198.51.100.2"
in_ns route del default via 198.51.100.1 dev uplink0
run "none"
