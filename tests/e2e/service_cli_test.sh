#!/usr/bin/env bash
# Runs the real zelvane-service binary: its commands, its exit codes, a full start and stop on
# SIGINT and SIGTERM with the log written beside the executable, and the crash report of a fatal
# signal. Usage: service_cli_test.sh <path to zelvane-service>
set -uo pipefail

binary=${1:?usage: service_cli_test.sh <zelvane-service>}
work=$(mktemp -d)
started_pid=""
cleanup() {
  [ -n "$started_pid" ] && kill -KILL "$started_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The service works beside its executable, so each case gets its own copy.
install_copy() {
  rm -rf "$work/bin" && mkdir -p "$work/bin" && cp "$binary" "$work/bin/zelvane-service"
}

# As root the service brings up its adapter: runs that last get a network namespace of their own,
# so the host's network is never touched.
isolate=()
if [ "$(id -u)" -eq 0 ]; then
  unshare --net true 2>/dev/null || { echo "SKIP: root without network namespaces" >&2; exit 77; }
  # A new namespace's loopback starts down; the local API listens there.
  isolate=(unshare --net sh -c 'ip link set lo up && exec "$@"' sh)
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() { [ "$1" = "$2" ] || fail "$3: expected [$2], got [$1]"; }
expect_contains() { grep -qF -- "$2" <<<"$1" || fail "$3: [$2] not found in: $1"; }

run_case() {  # run_case <args...>: sets out, err, rc
  "$work/bin/zelvane-service" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

wait_for_line() {  # wait_for_line <file> <text>
  for _ in $(seq 1 100); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# The JSON entry of a log file whose message is $2, checked with python's standard library.
check_entry() {  # check_entry <log file> <message> <python expression over `e`>
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys
path, message, condition = sys.argv[1:4]
entries = [json.loads(line) for line in open(path)]
matches = [e for e in entries if e.get("message") == message]
if not matches:
    sys.exit(f"no entry with message {message!r}")
e = matches[-1]
if not eval(condition):
    sys.exit(f"entry {e} fails {condition}")
PY
}

install_copy
run_case help
expect_eq "$rc" 0 "help exit code"
app_version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["app_version"])' "$(dirname "$0")/../../config/build-settings.json")
grep -qE "^Zelvane Client WAN Service ${app_version//./\\.}-[0-9a-f]{7}-[0-9]{14}\$" <<<"$(head -n1 <<<"$out")" || fail "help title: $(head -n1 <<<"$out")"
expect_contains "$out" "Service management commands:" "help service block"
expect_contains "$out" "[options]                    - Run as application" "help usage line"

run_case run
expect_eq "$rc" 1 "unknown command exit code"
expect_eq "$err" "Unknown command: run" "unknown command message"
expect_contains "$out" "Usage:" "unknown command prints usage"

run_case --config /tmp
expect_eq "$rc" 1 "directory config exit code"
expect_eq "$err" "Application failed: failed to load configuration: failed to read config file: read /tmp: is a directory" "directory config message"

run_case --bogus
expect_eq "$rc" 2 "unknown option exit code"
# Without systemd as init the service commands fail cleanly; on a host booted with systemd the
# test leaves them alone (they would register a real unit).
if [ ! -d /run/systemd/system ]; then
  run_case install
  expect_eq "$rc" 1 "install exit code"
  expect_contains "$err" "Service command failed: failed to connect to service manager: " "install message"
fi

# A full run with the defaults, stopped by SIGINT, then by SIGTERM.
for signal in INT TERM; do
  install_copy
  "${isolate[@]}" "$work/bin/zelvane-service" >"$work/out" 2>"$work/err" &
  started_pid=$!
  log="$work/bin/logs/backend.log"
  wait_for_line "$log" '"message":"Connection manager started successfully"' || fail "SIG$signal run: start lines never appeared"
  if [ "$signal" = INT ] && [ ${#isolate[@]} -gt 0 ]; then
    for _ in $(seq 1 100); do grep -qF '"message":"TUN device started successfully"' "$log" && break; sleep 0.05; done
    grep -qF '"message":"TUN device started successfully"' "$log" || fail "the adapter never started: $(tail -3 "$log")"
  fi
  kill -"$signal" "$started_pid"
  wait "$started_pid"
  rc=$?
  started_pid=""
  expect_eq "$rc" 0 "SIG$signal exit code"
  reason=$([ "$signal" = INT ] && echo "signal: interrupt" || echo "signal: terminated")
  check_entry "$log" "Starting Zelvane Client service" 'e["level"] == "INFO" and e["version"] and e["build_info"] and e["caller"].startswith("app/")' || fail "start entry"
  check_entry "$log" "Zelvane Client WAN service stopped gracefully" "e['reason'] == '$reason' and e['version']" || fail "SIG$signal stop entry"
  check_entry "$log" "TUN subsystem shutdown successfully" "e['level'] == 'INFO'" || fail "SIG$signal adapter shutdown entry"
  [ -d "$work/bin/logs/panic_reports" ] || fail "crash report folder not created"
  grep -qF '"message":"Zelvane Client WAN service stopped gracefully"' "$work/out" || fail "console output misses the stop line"
done

# signal_at_start <signal> <label>: a fresh copy started and sent the signal at its first log line;
# sets rc to its exit code.
signal_at_start() {
  install_copy
  "${isolate[@]}" "$work/bin/zelvane-service" >"$work/out" 2>"$work/err" &
  started_pid=$!
  wait_for_line "$work/bin/logs/backend.log" '"message":"Panic logger initialized"' || fail "$2 run never started"
  kill -"$1" "$started_pid"
  wait "$started_pid"
  rc=$?
  started_pid=""
}

# A stop signal while the start-up still runs is kept: the start is completed and undone, and the
# run ends as a graceful stop instead of being killed with the host changed.
signal_at_start TERM "early stop"
expect_eq "$rc" 0 "SIGTERM during start-up exit code"
check_entry "$work/bin/logs/backend.log" "Zelvane Client WAN service stopped gracefully" "e['reason'] == 'signal: terminated'" ||
  fail "SIGTERM during start-up stop entry"

# A configuration file chooses the level and the log path; DEBUG is not written under warn.
install_copy
cat >"$work/bin/custom.yaml" <<'YAML'
logging:
  level: warn
  file: var/service.log
YAML
"${isolate[@]}" "$work/bin/zelvane-service" --config custom.yaml >"$work/out" 2>"$work/err" &
started_pid=$!
for _ in $(seq 1 100); do [ -d "$work/bin/var/panic_reports" ] && break; sleep 0.05; done
sleep 0.2
kill -INT "$started_pid"; wait "$started_pid"; rc=$?; started_pid=""
expect_eq "$rc" 0 "custom config exit code"
[ -f "$work/bin/logs/backend.log" ] && fail "custom config still wrote logs/backend.log"
grep -qE '"level":"(DEBUG|INFO)"' "$work/bin/var/service.log" && fail "warn level still wrote INFO entries"

# A fatal signal leaves a crash report and a log line.
signal_at_start SEGV "crash"
expect_eq "$rc" $((128 + 11)) "SIGSEGV ends the process by the signal"
report=$(ls "$work/bin/logs/panic_reports"/panic_*.log 2>/dev/null | head -n1)
if [ -z "$report" ]; then
  fail "no crash report after SIGSEGV"
else
  expect_eq "$(head -n1 "$report")" "Panic: fatal signal SIGSEGV" "crash report head"
  check_entry "$work/bin/logs/backend.log" "Fatal signal" "e['level'] == 'FATAL' and e['signal'] == 'SIGSEGV' and e['report_file'] == '$report'" || fail "fatal signal entry"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "service CLI: all checks passed"
