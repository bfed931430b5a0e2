#!/usr/bin/env bash
# End to end through the namespace test bed: a client in its namespace opens sessions with
# zelvane-gateway in another, exchanges keep-alives, pings the gateway's TUN and a network behind
# it with ICMP carried in DATA/DATAENC (all three payload methods), gets fragmented replies
# reassembled, and receives each kind of refusal and the injected faults.
# Usage: gateway_tunnel_test.sh <bin dir>   (needs root; exits 77 to be reported as skipped)
set -uo pipefail

bin=${1:?usage: gateway_tunnel_test.sh <bin dir>}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/netns-testbed.sh"
testbed_require_root || exit 77

work=$(mktemp -d)
testbed_up --service
trap 'testbed_down; rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# json_check <json lines> <python condition over the list `events`>
json_check() {
  python3 -c '
import json, sys
events = [json.loads(l) for l in sys.argv[1].splitlines() if l.strip()]
sys.exit(0 if eval("(" + sys.argv[2] + ")") else 1)' "$1" "$2"
}

start_gateway() {  # start_gateway <name> <port> <tun> <pool> [extra options...]
  local name=$1 port=$2 tun=$3 pool=$4
  shift 4
  testbed_start "$ZV_GATEWAY_NS" "$work/$name.out" "$bin/zelvane-gateway" --listen "$ZV_PHYSICAL_GATEWAY:$port" \
    --user alice:secret --user bob:0123456789abcdefXYZ --pool "$pool" --tun "$tun" --dns 198.18.0.1 --dns2 198.18.0.9 \
    --echo-interval-ms 300 --control "$work/$name.sock" --log "$work/$name.log" "$@"
  testbed_wait_for "$work/$name.log" '"message":"Gateway listening"' || fail "$name did not start: $(cat "$work/$name.out")"
}

probe() {  # probe <port> <options...>: prints the JSON events, sets rc
  out=$(ip netns exec "$ZV_CLIENT_NS" "$bin/zelvane-tunnel-probe" --server "$ZV_PHYSICAL_GATEWAY:$1" "${@:2}")
  rc=$?
}

start_gateway main 4433 zvgw0 198.18.0.0/24
start_gateway fragmenting 4434 zvgw1 198.18.1.0/24 --frag-above 500

# A session per payload method: OPENACK parameters, keep-alive, pings to the gateway and beyond.
for method in 0 1 2; do
  probe 4433 --user alice --password secret --method "$method" --echo --ping 198.18.0.1 --count 3 --close
  [ "$rc" -eq 0 ] || fail "method $method session: rc=$rc $out"
  json_check "$out" '
any(e["event"] == "openack" and e["config"]["ip"] == "198.18.0.2" and e["config"]["netmask"] == "255.255.255.0"
    and e["config"]["gateway"] == "198.18.0.1" and e["config"]["dns"] == "198.18.0.1" and e["config"]["dns2"] == "198.18.0.9"
    and e["config"]["mtu"] == "1400" and e["config"]["encrypt"] == "'"$method"'" for e in events)
and any(e["event"] == "echores" for e in events)
and sum(e["event"] == "ping_reply" for e in events) == 3' || fail "method $method events: $out"
done

# A network reachable only through the tunnel; bob's password is longer than the 16 bytes OPEN carries.
probe 4433 --user bob --password 0123456789abcdefXYZ --method 2 --ping "$ZV_SERVICE_ADDR" --count 2 --close
[ "$rc" -eq 0 ] || fail "ping behind the gateway: rc=$rc $out"

# Replies larger than 500 bytes arrive as two IPFRAG packets and are joined again.
probe 4434 --user alice --password secret --method 1 --ping 198.18.1.1 --size 1200 --count 2 --close
[ "$rc" -eq 0 ] || fail "fragmented replies: rc=$rc $out"
json_check "$out" 'sum(e["event"] == "reassembled" and e["bytes"] == 1228 for e in events) == 2' || fail "reassembly: $out"

# Refusals: wrong password, unknown user, forced codes and texts, and the latency probe's user.
check_refusal() {  # check_refusal <code> <message> <probe options...>
  local code=$1 message=$2
  shift 2
  probe 4433 "$@"
  [ "$rc" -eq 3 ] || fail "refusal $code: rc=$rc $out"
  json_check "$out" 'events[-1] == {"event": "openrej", "code": '"$code"', "message": "'"$message"'"}' ||
    fail "refusal $code: $out"
}
check_refusal 2 "Invalid password" --user alice --password wrong
check_refusal 1 "Invalid username" --user mallory --password secret
"$bin/zelvane-gateway" control "$work/main.sock" refuse 2 user name invalid >/dev/null || fail "refuse command"
check_refusal 2102 "Authentication failed, Invalid username (user name invalid)" --user alice --password secret
"$bin/zelvane-gateway" control "$work/main.sock" refuse 7 quota exceeded >/dev/null
check_refusal 7 "Authentication failed, quota exceeded" --user alice --password secret
probe_user=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["probe_username"])' "$here/../../config/build-settings.json")
check_refusal 1 "Invalid username" --user "$probe_user" --password anything
grep -qF '"message":"Probe answered"' "$work/main.log" || fail "probe not logged"

# Faults: the gateway closes every session; a wrong SID and a bad signature are dropped by the client.
ip netns exec "$ZV_CLIENT_NS" "$bin/zelvane-tunnel-probe" --server "$ZV_PHYSICAL_GATEWAY:4433" --user alice \
  --password secret --wait-close-ms 4000 >"$work/closing.out" &
closing=$!
for _ in $(seq 1 40); do grep -q openack "$work/closing.out" 2>/dev/null && break; sleep 0.05; done
"$bin/zelvane-gateway" control "$work/main.sock" wrong-sid >/dev/null
"$bin/zelvane-gateway" control "$work/main.sock" bad-signature >/dev/null
"$bin/zelvane-gateway" control "$work/main.sock" garbage 20 >/dev/null
sleep 0.2
status=$("$bin/zelvane-gateway" control "$work/main.sock" status)
json_check "$status" 'len(events[0]["sessions"]) == 1 and events[0]["sessions"][0]["user"] == "alice"' || fail "status: $status"
"$bin/zelvane-gateway" control "$work/main.sock" close >/dev/null
wait "$closing" || fail "closing session: $(cat "$work/closing.out")"
out=$(cat "$work/closing.out")
json_check "$out" '
any(e == {"event": "dropped", "reason": "wrong sid"} for e in events)
and any(e == {"event": "dropped", "reason": "invalid signature"} for e in events)
and events[-1]["event"] == "close"' || fail "faults seen by the client: $out"
"$bin/zelvane-gateway" control "$work/main.sock" bogus >/dev/null && fail "unknown control command accepted"

# Silence: nothing comes back.
"$bin/zelvane-gateway" control "$work/main.sock" silent on >/dev/null
probe 4433 --user alice --password secret --timeout-ms 500
[ "$rc" -eq 1 ] || fail "silent gateway answered: $out"
"$bin/zelvane-gateway" control "$work/main.sock" reset >/dev/null

# One log line per session event.
grep -c '"message":"Session opened"' "$work/main.log" | grep -qx 5 || fail "session opened lines: $(grep -c 'Session opened' "$work/main.log")"
grep -qF '"reason":"closed by client"' "$work/main.log" || fail "no client close logged"
grep -qF '"reason":"closed by gateway"' "$work/main.log" || fail "no gateway close logged"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; gateway log:" >&2
  tail -n 40 "$work/main.log" >&2
  exit 1
fi
echo "gateway tunnel: all checks passed"
