#!/usr/bin/env bash
# zelvane-service.exe under Wine, as the UI runs it (an ordinary program): its usage text; a run
# with the stand-in wintun.dll beside it, whose local API answers /api/health to a Windows caller
# and refuses a caller it cannot name (a Linux process), and which ends through /api/shutdown with
# the adapter stopped and exit code 0. Then the crash reports of a fault, a call through a null
# pointer, a stack overflow and abort(), from a probe holding the same reporter. The prefix and the
# work folder are the test's own.
# Usage: service_run_test.sh <wine> <zelvane-service.exe> <api_probe.exe> <crash_probe.exe>
#                            <stand-in wintun.dll> <prefix folder>
set -uo pipefail
wine=$1 service=$2 api_probe=$3 crash_probe=$4 standin=$5 prefix=$6
source "$(dirname "$0")/wine_test_lib.sh"

check() { if eval "$2"; then pass "$1"; else fail "$1"; fi; }
# The entries of a JSON-lines log whose message is $2, tested by the Python expression $3 on `e`.
has_entry() {
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys
path, message, test = sys.argv[1:]
for line in open(path, encoding="utf-8", errors="replace"):
    try:
        e = json.loads(line)
    except ValueError:
        continue
    if e.get("message") == message and eval(test):
        sys.exit(0)
sys.exit(1)
PY
}
api() { "$wine" "$api_probe" "$@" 2>/dev/null | tr -d '\r'; }
# Wine's drive Z: is the Linux root.
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }

# Usage: the first program of the prefix also makes it.
"$wine" "$service" help >"$work/help" 2>/dev/null
check "help exits 0" "[ $? -eq 0 ]"
tr -d '\r' <"$work/help" >"$work/help.txt"
check "help names the service" "head -n1 '$work/help.txt' | grep -q '^Zelvane Client WAN Service '"
check "help lists the service commands" "grep -qx '  install \[config-path\]  - Install the service' '$work/help.txt'"

# A run from its own folder, with the stand-in adapter library where the installed one would be.
mkdir -p "$work/bin"
cp "$service" "$work/bin/zelvane-service.exe"
cp "$standin" "$work/bin/wintun.dll"
log="$work/bin/logs/backend.log"
(cd "$work/bin" && exec "$wine" zelvane-service.exe >"$work/out" 2>"$work/err") &
started_pid=$!
for _ in $(seq 120); do
  has_entry "$log" "TUN device started" "e['name'] == 'ZelvaneTun'" 2>/dev/null && break
  sleep 0.5
done
check "the API listens" "has_entry '$log' 'All servers are running successfully' 'True'"
check "the adapter starts over the stand-in wintun.dll" "has_entry '$log' 'TUN device started' \"e['name'] == 'ZelvaneTun'\""

health=$(api GET 56543 /api/health)
check "/api/health answers a Windows caller" "[ \"\$(head -n1 <<<\"\$health\")\" = 'HTTP 200' ]"
check "/api/health reports ok" "grep -q '\"status\":\"ok\"' <<<\"\$health\""
status=$(curl -s -o /dev/null -w '%{http_code}' -m 10 http://127.0.0.1:56543/api/health)
check "a caller the system cannot name is refused (HTTP $status)" "[ '$status' = 403 ]"
check "the refusal is logged" "has_entry '$log' 'Refused API caller' \"'no local process owns the connection' in e['error']\""

shutdown=$(api POST 56543 /api/shutdown)
check "/api/shutdown is accepted" "[ \"\$(head -n1 <<<\"\$shutdown\")\" = 'HTTP 200' ]"
for _ in $(seq 60); do kill -0 "$started_pid" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$started_pid" 2>/dev/null; then
  fail "the service still runs 30 s after the shutdown request"
else
  wait "$started_pid"
  rc=$?
  started_pid=""
  check "the service exits 0 after the shutdown request (rc $rc)" "[ $rc -eq 0 ]"
fi
check "the adapter is stopped" "has_entry '$log' 'TUN device stopped' 'True'"
check "the shutdown completes" "has_entry '$log' 'API shutdown complete, exiting application' 'True'"

# Crash reports, each into a folder of its own (two in one second would share a name), whose name
# is not ASCII: the paths are UTF-8 until they reach the system.
for kind in fault call overflow abort; do
  folder="$work/$kind-é"
  mkdir -p "$folder/reports"
  : >"$folder/probe.log"
  "$wine" "$crash_probe" "$kind" "$(windows_path "$folder/reports")" "$(windows_path "$folder/probe.log")" \
    >/dev/null 2>"$folder/stderr"
  rc=$?
  check "$kind ends the process with a failure (rc $rc)" "[ $rc -ne 0 ]"
  report=$(ls "$folder/reports"/panic_*.log 2>/dev/null | head -n1)
  check "$kind writes a crash report" "[ -n '$report' ]"
  [ -n "$report" ] || continue
  head=$(head -n1 "$report" | tr -d '\r')
  case $kind in
    fault | call) exception=EXCEPTION_ACCESS_VIOLATION code=0xC0000005 ;;
    overflow) exception=EXCEPTION_STACK_OVERFLOW code=0xC00000FD ;;
    abort) exception="" ;;
  esac
  if [ -n "$exception" ]; then
    check "the report names $exception ($head)" "[ '$head' = 'Panic: fatal exception $exception ($code)' ]"
    if [ "$kind" = call ]; then  # the null address, then the caller
      check "the report's frames go on from the null call to the probe" \
        "sed -n 4p '$report' | grep -qx '#0 0x0000000000000000' && sed -n 5p '$report' | grep -q '^#1 crash_probe.exe+0x'"
    else
      check "the report's frames start in the probe" "sed -n 4p '$report' | grep -q '^#0 crash_probe.exe+0x'"
    fi
    check "the FATAL entry names the exception and the report" "has_entry '$folder/probe.log' 'Fatal exception' \
      \"e['level'] == 'FATAL' and e['exception'] == '$exception' and e['app_version'] == '9.9.9-probe' and e['report_file'].endswith('$(basename "$report")')\""
  else
    check "the report names SIGABRT ($head)" "[ '$head' = 'Panic: fatal signal SIGABRT' ]"
    check "the FATAL entry names the signal" "has_entry '$folder/probe.log' 'Fatal signal' \"e['signal'] == 'SIGABRT'\""
  fi
  check "the FATAL entry also goes to standard error" "grep -q '\"level\":\"FATAL\"' '$folder/stderr'"
done

if [ "$failures" -ne 0 ]; then
  echo "--- service output (last lines)"
  tail -n 20 "$work/out" 2>/dev/null | cut -c1-400
fi
finish
