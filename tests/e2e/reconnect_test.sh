#!/usr/bin/env bash
# Connects while connected, ten times, through the local API of zelvane-service in the namespace
# test bed: each connect ends the session and opens a new one on the same adapter. Right after each
# new session is up, one ping (one packet, a short wait, no retry) goes through the tunnel to the
# network behind the gateway; every one must be answered. The first packet of a new session is the
# one that a reader of the session before could take and lose.
# Usage: reconnect_test.sh <bin dir>   (needs root; exits 77 to be reported as skipped)
#   RECONNECTS=10
set -uo pipefail

bin=${1:?usage: reconnect_test.sh <bin dir>}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/netns-testbed.sh"
source "$here/api_lib.sh"
testbed_require_root || exit 77
for tool in curl jq ping; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing" >&2; exit 77; }
done
reconnects=${RECONNECTS:-10}

work=$(mktemp -d)
events_file="$work/events"
password="Reconnect-zv7-secret"
testbed_up --service
trap 'set +e; testbed_down; [ -n "${ZV_KEEP:-}" ] && cp -r "$work/." "$ZV_KEEP"; rm -rf "$work"' EXIT

start_gateway
start_service || exit 1
load_server_list 5b8e2d4f-1c3a-4e6b-8d9f-2a3b4c5d6e7f
connect_body='{"server_id":"1","username":"alice","password":"'"$(encode "$password")"'"}'
target=$ZV_SERVICE_ADDR

call POST /connect "$connect_body"
expect_json "first connect" '.success'
in_client ping -c 1 -W 2 "$target" >/dev/null || fail "no answer through the first session"

sessions() { grep -c '"message":"Session opened"' "$work/gateway.log"; }
answered=0
for round in $(seq 1 "$reconnects"); do
  opened=$(sessions)
  call POST /connect "$connect_body"
  expect_json "connect while connected #$round" '.success'
  [ "$(sessions)" -eq $((opened + 1)) ] || fail "round $round: no new session at the gateway"
  # The one packet right after the session is up; the gateway answers within milliseconds.
  if in_client ping -c 1 -W 1 "$target" >"$work/ping-$round" 2>&1; then
    answered=$((answered + 1))
  else
    fail "round $round: the first packet of the new session got no answer: $(tail -2 "$work/ping-$round")"
  fi
done
echo "reconnect: $answered of $reconnects first packets answered"

disconnect

if [ "$failures" -ne 0 ]; then
  echo "reconnect_test: $failures failure(s)" >&2
  exit 1
fi
echo "reconnect_test: ok"
