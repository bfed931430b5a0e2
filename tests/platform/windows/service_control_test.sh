#!/usr/bin/env bash
# The service commands against Wine's service control manager, with a probe program registered as
# the service: install, a second install, start (the manager runs the probe, whose main function
# starts), pause and continue, stop (its main function sees the stop), remove. The prefix is the
# test's own and is removed at the end.
# Usage: service_control_test.sh <wine> <probe program> <prefix folder>
set -euo pipefail
wine=$1 probe=$2 prefix=$3
export WINEPREFIX="$prefix" WINEDEBUG=-all
state_file="$(dirname "$probe")/service_probe.state"

probe() { "$wine" "$probe" "$@" 2>/dev/null | tr -d '\r'; }
cleanup() {
  probe remove >/dev/null || true
  [ -n "${holder:-}" ] && kill "$holder" 2>/dev/null
  wait 2>/dev/null || true
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  rm -rf "$prefix" "$state_file"
}
trap cleanup EXIT
rm -rf "$prefix" "$state_file"
# The first program makes the prefix; nothing else may start before it is done.
probe status >/dev/null || true
# Wine ends its services once no other program of the prefix runs; this one keeps the session.
"$wine" "$probe" hold >/dev/null 2>&1 &
holder=$!

failures=0
expect() {  # expected-line command...
  local expected=$1
  shift
  local out
  out=$(probe "$@" || true)
  if grep -qxF -- "$expected" <<<"$out"; then
    echo "ok: $* -> $expected"
  else
    echo "FAILED: $* printed:"
    sed 's/^/  /' <<<"$out"
    echo "  expected the line: $expected"
    failures=$((failures + 1))
  fi
}
# The service follows a control on its own thread: its state is asked for until it shows, at most 15 s.
expect_status() {
  local expected="Service ZelvaneService status: $1" out=""
  for _ in $(seq 15); do
    out=$(probe status || true)
    grep -qxF -- "$expected" <<<"$out" && { echo "ok: status -> $1"; return; }
    sleep 1
  done
  echo "FAILED: status printed:"
  sed 's/^/  /' <<<"$out"
  echo "  expected the line: $expected"
  failures=$((failures + 1))
}
expect_state() {
  local state
  state=$(cat "$state_file" 2>/dev/null || true)
  if [ "$state" = "$1" ]; then echo "ok: main function $1"; else echo "FAILED: main function '$state', expected '$1'"; failures=$((failures + 1)); fi
}

expect "Service ZelvaneService status: Not Installed" status
expect "Service ZelvaneService installed successfully" install
expect "Service command failed: service ZelvaneService already exists" install
expect "Service ZelvaneService status: Stopped" status
expect "Service ZelvaneService is already stopped" stop
expect "Service ZelvaneService started successfully" start
expect "Service ZelvaneService status: Running" status
expect_state running
expect "Service ZelvaneService is already running" start
probe pause >/dev/null
expect_status Paused
probe continue >/dev/null
expect_status Running
expect "Service ZelvaneService stopped successfully" stop
expect_state stopped
expect "Service ZelvaneService status: Stopped" status
expect "Service ZelvaneService removed successfully" remove
expect "Service ZelvaneService status: Not Installed" status
expect "Service command failed: service ZelvaneService is not installed" remove
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
