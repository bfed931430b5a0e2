# Shared by the scripts that run Windows programs under Wine: a prefix and a work folder of the
# test's own, removed at the end with the one process the test started (its PID in $started_pid),
# and the tally of checks. Source it after setting $wine and $prefix.
export WINEPREFIX="$prefix" WINEDEBUG=-all
work=$(mktemp -d /tmp/zelvane-wine.XXXXXX)
started_pid=""
failures=0

wine_test_cleanup() {
  [ -n "$started_pid" ] && kill "$started_pid" 2>/dev/null && wait "$started_pid" 2>/dev/null
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  rm -rf "$prefix" "$work"
}
trap wine_test_cleanup EXIT
rm -rf "$prefix"

pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }
# Ends the test with the tally.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}
