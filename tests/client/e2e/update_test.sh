#!/usr/bin/env bash
# The UI's update service against the development cloud on loopback: a check, download,
# verification and silent installation of a signed test installer (a script that records its
# arguments); a download cancelled mid-way; a wrong digest, a wrong signature, an MD5-only offer,
# an http:// address and an oversize installer each refused with nothing runnable left; the main
# endpoint down and the backup answering after two attempts; the 2-second cut while the update
# service hangs.
# Then the same update from the about screen of the whole client, in English and Chinese.
# Usage: update_test.sh <bin dir> <update driver> <screen driver>   (exits 77 to be reported as skipped)
set -uo pipefail

bin=${1:?usage: update_test.sh <bin dir> <update driver>}
driver=${2:?usage: update_test.sh <bin dir> <update driver> <screen driver>}
screen_driver=${3:?usage: update_test.sh <bin dir> <update driver> <screen driver>}
for tool in curl jq; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing" >&2; exit 77; }
done
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d)
cloud_pid=
cleanup() {
  [ -n "$cloud_pid" ] && kill "$cloud_pid" 2>/dev/null && wait "$cloud_pid" 2>/dev/null
  [ -n "${ZV_KEEP:-}" ] && cp -r "$work/." "$ZV_KEEP"
  rm -rf "$work"
}
trap cleanup EXIT

marker="$work/installer-ran"
installer="#!/bin/sh\\nprintf '%s' \\\"\$*\\\" > '$marker'\\n"
cat >"$work/organisations.json" <<JSON
{"organisations": [
 {"domain": "corp-update.example", "type": "serverlist",
  "serverlist": {"version": "1", "servers": []},
  "update": {"version": "1.7.0", "installer_text": "$installer",
             "release_notes": {"en": "Fixes", "zh": "修复"}, "force": false}}]}
JSON

"$bin/zelvane-dev-cloud" --organisations "$work/organisations.json" --state-dir "$work/cloud" --listen 127.0.0.1 \
  >"$work/cloud.out" 2>"$work/cloud.err" &
cloud_pid=$!
for _ in $(seq 100); do grep -q "ZELVANE_DEV_CLOUD_CONTROL=" "$work/cloud.out" 2>/dev/null && break; sleep 0.1; done
grep -q "ZELVANE_DEV_CLOUD_CONTROL=" "$work/cloud.out" || { echo "FAIL: the cloud did not start" >&2; exit 1; }
eval "export $(head -1 "$work/cloud.out")"
export XDG_CACHE_HOME="$work/cache"
updates="$XDG_CACHE_HOME/zelvane-update-driver/updates"

control() {  # control METHOD PATH [JSON]
  local args=(-s -X "$1" "$ZELVANE_DEV_CLOUD_CONTROL$2")
  [ "$1" != GET ] && args+=(-H 'Content-Type: application/json' --data-binary "${3:-}")
  curl "${args[@]}"
}
fault() { [ "$(control POST /control/fault "$1" | jq -r .ok)" = true ] || fail "fault $1 not set"; }
requests_to() { control GET /control/requests | jq "[.requests[] | select(.endpoint == \"$1\")] | length"; }
# drive <run name> <command>: a fresh use of the update service; each run starts without installers.
drive() {
  rm -rf "$updates"
  "$driver" "$work/ui" "$2" corp-update.example >"$work/$1.out" 2>"$work/$1.err"
}
expect_step() {  # expect_step <run> <step> <jq filter that must print true>
  local line
  line=$(jq -c "select(.step == \"$2\")" "$work/$1.out" 2>/dev/null | head -n1)
  [ "$(jq -r "$3" <<<"$line" 2>/dev/null)" = "true" ] || fail "$1 $2: [$3] not true for: ${line:-no such step}"
}
no_runnable() {  # nothing in the updates folder may be run
  [ -z "$(find "$updates" -type f -perm /111 2>/dev/null)" ] || fail "$1: a runnable file was left: $(ls -l "$updates")"
}

# Check, download, verify, install: the installer runs with /S.
drive install install
expect_step install check '.ok and .info.updateAvailable and .info.status == "available" and .info.version == "1.7.0"'
expect_step install download '.ok and .info.status == "downloaded" and .info.downloadProgress == 1'
expect_step install folder '.files == [{"name": "update_1.7.0.run", "size": .files[0].size, "executable": true}]'
expect_step install install '.ok and .info.status == "installed"'
[ "$(cat "$marker" 2>/dev/null)" = "/S" ] || fail "the installer did not run with /S alone: $(cat "$marker" 2>/dev/null)"
[ "$(stat -c %a "$updates")" = 700 ] || fail "the updates folder is $(stat -c %a "$updates"), not 700"
grep -rq "Update check attempt 1 of 2 to https://127.0.0.1:[0-9]*/main/update/check" "$work/ui/logs" ||
  fail "no logged attempt"

# Cancelled while the installer is on its way.
fault '{"endpoint": "installer", "fault": "slow", "delay_ms": 5000, "count": 1}'
drive cancel cancel
expect_step cancel download '.cancelled and .error == "用户取消了更新" and .info.status == "cancelled"'
expect_step cancel download '(.saved | fromjson | .status) == "cancelled"'
no_runnable cancel
echo "the cancelled download ended after $(jq -r 'select(.step == "download") | .ms' "$work/cancel.out") ms (cancelled at 300 ms, the installer held back 5000 ms)"

# Offers that must not be run; each leaves nothing runnable.
for case in 'wrong-hash:update-main:Downloaded file validation failed' \
            'wrong-signature:update-main:Downloaded file validation failed' \
            'md5-only:update-main:Downloaded file validation failed' \
            'http-url:update-main:Refusing to download the installer over an insecure URL: http://' \
            'oversize:installer:The installer is larger than'; do
  IFS=: read -r kind endpoint message <<<"$case"
  control POST /control/reset '{}' >/dev/null
  fault "{\"endpoint\": \"$endpoint\", \"fault\": \"$kind\"}"
  drive "$kind" download
  expect_step "$kind" download ".ok == false and (.error | startswith(\"$message\")) and .info.status == \"failed\""
  no_runnable "$kind"
done
grep -rq "Unsupported hash type: MD5" "$work/ui/logs" || fail "no 'Unsupported hash type: MD5' log line"

# The main endpoint down: two attempts there, then the backup answers.
control POST /control/reset '{}' >/dev/null
fault '{"endpoint": "update-main", "fault": "down"}'
drive failover check
expect_step failover check '.ok and .info.updateAvailable'
# Counted in the client's log: Qt's HTTP layer itself sends a request again on a connection that
# closed before any answer, so the cloud sees more requests than the client made attempts.
run_log=$(ls -t "$work"/ui/logs/logs/*.log | head -1)
[ "$(grep -c "attempt [12] to https://[^ ]*/main/update/check failed" "$run_log")" = 2 ] &&
  [ "$(grep -c "attempt 1 to https://[^ ]*/backup/update/check answered 200" "$run_log")" = 1 ] ||
  fail "failover: not two failed attempts on main and one answer from backup: $(grep attempt "$run_log")"
[ "$(requests_to update-backup)" = 1 ] || fail "failover: $(requests_to update-backup) backup requests"

# An update service that hangs: the cut answers with no update after 2 s.
control POST /control/reset '{}' >/dev/null
fault '{"endpoint": "update-main", "fault": "slow", "delay_ms": 8000}'
fault '{"endpoint": "update-backup", "fault": "slow", "delay_ms": 8000}'
rm -f "$work/ui/support/"*.json  # no saved last check: the cut's check really asks
drive cut cut
expect_step cut cut '(.info.updateAvailable | not) and (.info.errorMessage | startswith("Check timed out or failed: "))'
# Without the cut the hanging service would answer after 8 s with the update; the figure:
echo "the cut answered after $(jq -r 'select(.step == "cut") | .ms' "$work/cut.out") ms (the service hangs 8000 ms)"

# From the about screen: Check Update, the update dialog, Update Now, the progress dialog, the
# installer run with /S. A fresh home each time, so no saved check holds the request back.
control POST /control/reset '{}' >/dev/null
for language in en zh; do
  rm -f "$marker"
  HOME="$work/home-$language" XDG_CONFIG_HOME="$work/home-$language/config" \
    XDG_DATA_HOME="$work/home-$language/data" XDG_CACHE_HOME="$work/home-$language/cache" \
    "$screen_driver" corp-update.example "$language" >"$work/screen-$language.out" 2>"$work/screen-$language.err" ||
    fail "screen $language: the driver failed: $(tail -3 "$work/screen-$language.out") $(tail -3 "$work/screen-$language.err")"
  expect_step "screen-$language" offer '.ok and (.latest | endswith("1.7.0"))'
  expect_step "screen-$language" install '.ok and (.statuses | any(. == "'"$([ "$language" = en ] && echo 'Installation Complete' || echo '安装完成')"'"))'
  expect_step "screen-$language" closed '.ok'
  [ "$(cat "$marker" 2>/dev/null)" = "/S" ] || fail "screen $language: the installer did not run with /S"
done
grep -q '"notes":"修复"' "$work/screen-zh.out" || fail "screen zh: not the Chinese release notes: $(grep offer "$work/screen-zh.out")"

[ "$failures" -eq 0 ] && echo "update e2e: all checks passed"
exit $((failures > 0))
