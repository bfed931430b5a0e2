#!/usr/bin/env bash
# Network-namespace test bed, to be sourced by tests and the demo (needs root and iproute2).
#
#   client ns (zvc-ID)                gateway ns (zvg-ID)                  service ns (zvs-ID, optional)
#   backend, its TUN                  zelvane-gateway, TUN zvgw0           198.19.20.1/24, 198.19.30.1/24
#   zvID-c 198.51.100.2/24 <-veth-> zvID-g 198.51.100.1/24
#   default via 198.51.100.1          zvID-s 203.0.113.1/24     <-veth->  zvID-t 203.0.113.2/24
#   /etc/netns/zvc-ID/resolv.conf     forwarding on; 198.19.x via .2       198.18.0.0/16 via 203.0.113.1
#
# Only ranges reserved for documentation (198.51.100.0/24, 203.0.113.0/24, 192.0.2.0/24) and for
# benchmarking (198.18.0.0/15: tunnel pools in 198.18/16, service networks in 198.19/16) are used,
# so no test's traffic can be taken for a real network's.
#
# The same addresses can be used by several test beds at once: each lives in its own namespaces.
#
#   testbed_up [--service]     create; sets ZV_CLIENT_NS, ZV_GATEWAY_NS, ZV_SERVICE_NS and the
#                              addresses below; installs an EXIT trap that calls testbed_down
#   testbed_start NS LOG CMD…  start CMD in namespace NS in the background, output to LOG; its PID
#                              is recorded and returned in ZV_LAST_PID
#   testbed_down               end the recorded processes (by PID) and remove all created state

ZV_CLIENT_ADDR=198.51.100.2
ZV_PHYSICAL_GATEWAY=198.51.100.1
ZV_SERVICE_LINK=203.0.113.2
ZV_SERVICE_LINK_GATEWAY=203.0.113.1  # the gateway's end of the service link
ZV_SERVICE_NETWORKS="198.19.20.0/24 198.19.30.0/24"
ZV_SERVICE_ADDR=198.19.20.1  # an address of the first service network, behind the gateway
ZV_TESTBED_PIDS=()
ZV_TESTBED_NAMESPACES=()

testbed_require_root() {
  if [ "$(id -u)" -ne 0 ] || ! ip netns list >/dev/null 2>&1; then
    echo "SKIP: the namespace test bed needs root and iproute2" >&2
    return 1
  fi
}

testbed_up() {
  local with_service=0
  [ "${1:-}" = "--service" ] && with_service=1
  local id
  id=$(printf '%04x%02x' $((RANDOM % 65536)) $(($$ % 256)))
  ZV_ID=$id
  ZV_CLIENT_NS="zvc-$id"
  ZV_GATEWAY_NS="zvg-$id"
  ZV_SERVICE_NS=""
  trap testbed_down EXIT

  ip netns add "$ZV_CLIENT_NS" && ZV_TESTBED_NAMESPACES+=("$ZV_CLIENT_NS")
  ip netns add "$ZV_GATEWAY_NS" && ZV_TESTBED_NAMESPACES+=("$ZV_GATEWAY_NS")
  ip -n "$ZV_CLIENT_NS" link set lo up
  ip -n "$ZV_GATEWAY_NS" link set lo up

  ip link add "zv$id-c" netns "$ZV_CLIENT_NS" type veth peer name "zv$id-g" netns "$ZV_GATEWAY_NS"
  ip -n "$ZV_CLIENT_NS" addr add "$ZV_CLIENT_ADDR/24" dev "zv$id-c"
  ip -n "$ZV_GATEWAY_NS" addr add "$ZV_PHYSICAL_GATEWAY/24" dev "zv$id-g"
  ip -n "$ZV_CLIENT_NS" link set "zv$id-c" up
  ip -n "$ZV_GATEWAY_NS" link set "zv$id-g" up
  ip -n "$ZV_CLIENT_NS" route add default via "$ZV_PHYSICAL_GATEWAY"
  ip netns exec "$ZV_GATEWAY_NS" sysctl -qw net.ipv4.ip_forward=1
  mkdir -p "/etc/netns/$ZV_CLIENT_NS"
  echo "nameserver $ZV_PHYSICAL_GATEWAY" > "/etc/netns/$ZV_CLIENT_NS/resolv.conf"

  if [ "$with_service" -eq 1 ]; then
    ZV_SERVICE_NS="zvs-$id"
    ip netns add "$ZV_SERVICE_NS" && ZV_TESTBED_NAMESPACES+=("$ZV_SERVICE_NS")
    ip -n "$ZV_SERVICE_NS" link set lo up
    ip link add "zv$id-s" netns "$ZV_GATEWAY_NS" type veth peer name "zv$id-t" netns "$ZV_SERVICE_NS"
    ip -n "$ZV_GATEWAY_NS" addr add "$ZV_SERVICE_LINK_GATEWAY/24" dev "zv$id-s"
    ip -n "$ZV_SERVICE_NS" addr add "$ZV_SERVICE_LINK/24" dev "zv$id-t"
    ip -n "$ZV_GATEWAY_NS" link set "zv$id-s" up
    ip -n "$ZV_SERVICE_NS" link set "zv$id-t" up
    local network
    for network in $ZV_SERVICE_NETWORKS; do
      ip -n "$ZV_SERVICE_NS" addr add "${network%.0/24}.1/24" dev lo
      ip -n "$ZV_GATEWAY_NS" route add "$network" via "$ZV_SERVICE_LINK"
    done
    # Tunnel pools (198.18.0.0/24 and neighbours) answer back through the gateway.
    ip -n "$ZV_SERVICE_NS" route add 198.18.0.0/16 via "$ZV_SERVICE_LINK_GATEWAY"
  fi
}

testbed_start() {
  local namespace=$1 log=$2
  shift 2
  ip netns exec "$namespace" "$@" >"$log" 2>&1 &
  ZV_LAST_PID=$!
  ZV_TESTBED_PIDS+=("$ZV_LAST_PID")
}

# Waits up to $3 seconds (default 5) for FILE to contain TEXT.
testbed_wait_for() {
  local file=$1 text=$2 seconds=${3:-5}
  local tries=$((seconds * 20))
  while [ "$tries" -gt 0 ]; do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.05
    tries=$((tries - 1))
  done
  return 1
}

testbed_down() {
  local pid namespace
  for pid in "${ZV_TESTBED_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null
  done
  for pid in "${ZV_TESTBED_PIDS[@]}"; do
    for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  ZV_TESTBED_PIDS=()
  for namespace in "${ZV_TESTBED_NAMESPACES[@]}"; do
    ip netns del "$namespace" 2>/dev/null
    rm -rf "/etc/netns/$namespace"
  done
  ZV_TESTBED_NAMESPACES=()
}
