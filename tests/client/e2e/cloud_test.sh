#!/usr/bin/env bash
# The UI's own cloud services (lookup, server-list, IP-filter and branding downloads, the backend
# reloads) against the development cloud and the real zelvane-service in the namespace test bed:
# lookups of each service type, a fuzzy match and an unknown domain; a primary answering HTML; both
# endpoints down with a 6-day-old cache entry (served) and an 8-day-old one (removed); the backend
# listing the organisation's servers from the files the UI wrote, and routing the IP filter's
# network into a session; an unchanged IP filter still reloaded; one download in the 10-second
# window; a logo replaced, kept and cleared; failed, oversize, unsafe and broken downloads falling
# back to the stored version with nothing written.
# Usage: cloud_test.sh <bin dir> <cloud driver>   (needs root; exits 77 to be reported as skipped)
set -uo pipefail

bin=${1:?usage: cloud_test.sh <bin dir> <cloud driver>}
driver=${2:?usage: cloud_test.sh <bin dir> <cloud driver>}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../scripts/netns-testbed.sh"
source "$here/../../e2e/api_lib.sh"
testbed_require_root || exit 77
for tool in curl jq; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing" >&2; exit 77; }
done

work=$(mktemp -d)
chmod 755 "$work"
password="Tr0ub4dor-zv9"
testbed_up --service
cleanup() {
  testbed_down
  [ -n "${ZV_KEEP:-}" ] && cp -r "$work/." "$ZV_KEEP"
  rm -rf "$work"
}
trap cleanup EXIT

# organisations <logo version> <logo type> <list version>: the cloud's three organisations, all
# served by the test bed's gateway; only the SaaS one has an IP filter and branding.
organisations() {
  local filtered=${ZV_SERVICE_NETWORKS%% *}
  local logo='<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><rect width=\"16\" height=\"16\" fill=\"#07a\"/></svg>'
  cat <<JSON
{"organisations": [
 {"domain": "corp-list.example", "type": "serverlist",
  "serverlist": {"version": "$3", "servers": [
   {"id": 1, "isauto": true, "name": "List GW", "name_en": "List GW", "serverName": "$ZV_PHYSICAL_GATEWAY", "serverPort": 4433}]}},
 {"domain": "corp-saas.example", "short_names": ["corp"], "type": "saas", "app_id": "saas-zelvane",
  "serverlist": {"version": "4", "servers": [
   {"id": 2, "isauto": true, "name": "SaaS GW", "name_en": "SaaS GW", "serverName": "$ZV_PHYSICAL_GATEWAY", "serverPort": 4433}]},
  "ipfilter": {"version": "f1", "inclusive": ["$filtered"], "exclusive": []},
  "branding": {"version": "$1", "type": "$2", "svg": "$logo"}},
 {"domain": "corp-ctl.example", "type": "controller", "app_id": "corp-ctl",
  "serverlist": {"version": "2", "servers": [
   {"id": 3, "isauto": true, "name": "Controller GW", "name_en": "Controller GW", "serverName": "$ZV_PHYSICAL_GATEWAY", "serverPort": 4433}]}}]}
JSON
}

control() {  # control METHOD PATH [JSON]
  local args=(-s -X "$1" "$ZELVANE_DEV_CLOUD_CONTROL$2")
  [ "$1" != GET ] && args+=(-H 'Content-Type: application/json' --data-binary "${3:-}")
  in_client curl "${args[@]}"
}
fault() { [ "$(control POST /control/fault "$1" | jq -r .ok)" = true ] || fail "fault $1 not set"; }
requests_to() { control GET /control/requests | jq "[.requests[] | select(.endpoint == \"$1\")] | length"; }
# drive <run name> <driver arguments>: the UI's services on their files in $work/ui.
drive() {
  local name=$1
  shift
  in_client "${qt_tls_env[@]}" "$driver" "$work/ui" "$@" >"$work/$name.out" 2>"$work/$name.err"
}
expect_step() {  # expect_step <run> <step> <jq filter that must print true>
  local line
  line=$(jq -c "select(.step == \"$2\")" "$work/$1.out" 2>/dev/null | head -n1)
  [ "$(jq -r "$3" <<<"$line" 2>/dev/null)" = "true" ] || fail "$1 $2: [$3] not true for: ${line:-no such step}"
}
# What the UI keeps of the cloud's configuration and branding, with digests.
ui_files() { (cd "$work/ui" && find support/configs documents -type f -exec sha256sum {} + 2>/dev/null | sort -k2); }

start_gateway
start_service || exit 1
organisations 1 svg 1 >"$work/organisations.json"
testbed_start "$ZV_CLIENT_NS" "$work/cloud.out" "$bin/zelvane-dev-cloud" --organisations "$work/organisations.json" \
  --state-dir "$work/cloud"
testbed_wait_for "$work/cloud.out" "ZELVANE_DEV_CLOUD_CONTROL=" || { fail "the cloud did not start"; exit 1; }
eval "export $(grep -m1 '^ZELVANE_LOOKUP_URLS=' "$work/cloud.out")"

# Lookups: each service type, a short name completed (fuzzy), an unknown domain.
drive list lookup corp-list.example
expect_step list lookup '.ok and .serviceType == "serverlist" and .completeDomain == "corp-list.example" and .isFuzzyMatch == false'
drive fuzzy lookup corp
expect_step fuzzy lookup '.ok and .serviceType == "saas" and .completeDomain == "corp-saas.example" and .isFuzzyMatch'
drive controller lookup corp-ctl.example
expect_step controller lookup '.ok and .serviceType == "controller" and (.serverListUrl | startswith("https://"))'
drive unknown lookup nowhere.example
expect_step unknown lookup '.ok == false and .code == 1101 and .type == "domain_not_found"'

# A primary answering HTML: the secondary at once, the primary asked only once.
control POST /control/reset '{}' >/dev/null
fault '{"endpoint": "lookup-primary", "fault": "html"}'
drive html lookup corp-ctl.example
expect_step html lookup '.ok and .completeDomain == "corp-ctl.example"'
[ "$(requests_to lookup-primary)" = 1 ] && [ "$(requests_to lookup-secondary)" = 1 ] ||
  fail "HTML primary: $(requests_to lookup-primary) primary and $(requests_to lookup-secondary) secondary requests"

# Both endpoints down: the entry cached by a lookup 6 days ago serves; 8 days on it is removed and
# the network failure is raised (and stays raised).
drive saas lookup corp-saas.example
fault '{"endpoint": "lookup-primary", "fault": "down"}'
fault '{"endpoint": "lookup-secondary", "fault": "down"}'
drive cached lookup corp-saas.example 6
expect_step cached lookup '.ok and .completeDomain == "corp-saas.example" and .serviceType == "saas"'
grep -rq "Using cached lookup result for domain: corp-saas.example" "$work/ui/logs" || fail "no cached-result log line"
drive expired lookup corp-saas.example 8
expect_step expired lookup '.ok == false and .code == 1105 and .type == "domain_lookup_network_error"'
drive gone lookup corp-saas.example 6
expect_step gone lookup '.ok == false and .code == 1105'
control POST /control/reset '{}' >/dev/null

# The backend loads what the UI stored: each organisation's servers.
# The SaaS organisation last: the others have no IP filter, so theirs clears the backend's.
for org in list:corp-list.example:"List GW" controller:corp-ctl.example:"Controller GW" saas:corp-saas.example:"SaaS GW"; do
  IFS=: read -r run domain name <<<"$org"
  drive "provision-$run" provision "$domain"
  expect_step "provision-$run" servers ".ok and .names == [\"$name\"]"
  call GET /servers
  expect_json "$run servers on the backend" "[.data[].name] == [\"$name\"]"
done
expect_step provision-list ipfilter '.ok and .hasConfig == false'
expect_step provision-list logo '.path == "assets/icons/zelvane_r.svg"'
expect_step provision-saas ipfilter '.ok and .hasConfig and .info.version == "f1" and .info.inclusive_count == 1'
expect_step provision-saas logo '(.path | endswith("/documents/logos/corp-saas.example_1.svg")) and .shown == .path'
expect_step provision-saas files '.configs == ["corp-ctl.example_controller_2.enc", "corp-list.example_serverlist_1.enc",
  "corp-saas.example_ipfilter_f1.enc", "corp-saas.example_saas_4.enc", "device_salt_uuid.txt"]'

# The IP filter the backend loaded routes its network into a session.
call POST /settings/routing '{"mode":"ipfilter","custom_routes":""}'
expect_json "routing ipfilter" '.success'
call POST /connect '{"server_id":"2","username":"alice","password":"'"$(encode "$password")"'"}'
expect_json "connect" '.success'
grep -q "dev ZelvaneTun" <<<"$(in_client ip route get "$ZV_SERVICE_ADDR")" || fail "the IP filter's network is not in the tunnel"
grep -q "dev ZelvaneTun" <<<"$(in_client ip route get 192.0.2.77)" && fail "an address outside the IP filter went into the tunnel"
in_client ping -c 2 -i 0.2 -W 2 "$ZV_SERVICE_ADDR" >/dev/null || fail "ping through the tunnel in mode ipfilter"
disconnect

# Unchanged: the IP filter answers "updated": false and the list keeps its version, so nothing is
# written, and the backend is still told to load the stored version.
control POST /control/reset '{}' >/dev/null
before=$(ui_files)
reloads=$(grep -c "Reloading ipfilter config" "$work/service.out")
drive again provision corp-saas.example
expect_step again ipfilter '.ok and .hasConfig and .info.version == "f1"'
[ "$before" = "$(ui_files)" ] || fail "an unchanged configuration was written again"
[ "$(grep -c "Reloading ipfilter config" "$work/service.out")" -gt "$reloads" ] || fail "no IP-filter reload after an unchanged download"
control GET /control/requests | jq -e '[.requests[] | select(.endpoint == "ipfilter") | .body | fromjson | .filter_version] == ["f1"]' \
  >/dev/null || fail "the IP-filter request did not name the stored version"
[ "$(requests_to logo)" = 0 ] || fail "an unchanged logo was downloaded again"

# Two checks within 10 seconds download once.
control POST /control/reset '{}' >/dev/null
drive twice check-twice corp-list.example
expect_step twice check-1 '.ok'
expect_step twice check-2 '.ok'
[ "$(requests_to serverlist)" = 1 ] || fail "two checks in 10 s made $(requests_to serverlist) downloads"

# Branding replaced (the old file goes), then cleared by a logo that is not SVG.
organisations 2 svg 1 >"$work/organisations.json"
control PUT /control/organisations "$(cat "$work/organisations.json")" >/dev/null
drive logo-2 provision corp-saas.example
expect_step logo-2 logo '(.path | endswith("/documents/logos/corp-saas.example_2.svg"))'
expect_step logo-2 files '.logos == ["corp-saas.example_2.svg"]'
organisations 3 png 1 >"$work/organisations.json"
control PUT /control/organisations "$(cat "$work/organisations.json")" >/dev/null
drive logo-png provision corp-saas.example
expect_step logo-png logo '.path == "assets/icons/zelvane_r.svg" and .shown == .path'
expect_step logo-png files '.logos == []'

# Failed downloads fall back to the stored version; an oversize answer, a version that is not a
# safe file name and an answer that is not JSON write nothing.
stored=$(ui_files)
for case in 'serverlist:{"endpoint": "serverlist", "fault": "down"}' \
            'serverlist:{"endpoint": "serverlist", "fault": "oversize"}' \
            'serverlist:{"endpoint": "serverlist", "fault": "invalid-json"}' \
            'saas:{"endpoint": "saas", "fault": "status", "status": 502}'; do
  control POST /control/reset '{}' >/dev/null
  fault "${case#*:}"
  domain=corp-list.example; [ "${case%%:*}" = saas ] && domain=corp-saas.example
  drive fallback provision "$domain"
  expect_step fallback servers '.ok and (.names | length) == 1'
  [ "$(ui_files)" = "$stored" ] || fail "fault ${case#*:} changed the UI's files: $(diff <(echo "$stored") <(ui_files))"
done
control POST /control/reset '{}' >/dev/null
organisations 3 png "../../x" >"$work/organisations.json"
control PUT /control/organisations "$(cat "$work/organisations.json")" >/dev/null
drive unsafe provision corp-list.example
expect_step unsafe servers '.ok and .names == ["List GW"] and .version == "1"'
[ "$(ui_files)" = "$stored" ] || fail "an unsafe version changed the UI's files"
[ -z "$(find "$work" -maxdepth 3 -name 'x*' -newer "$work/organisations.json")" ] || fail "a file was written outside configs/"

[ "$failures" -eq 0 ] && echo "cloud e2e: all checks passed"
exit $((failures > 0))
