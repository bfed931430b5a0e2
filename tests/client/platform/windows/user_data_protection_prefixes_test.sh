#!/bin/bash
# A secure entry carried from one Windows installation to another: the entry is protected in one
# Wine prefix, opened there again, and tried in a second prefix (another installation). Windows
# refuses it there; Wine opens it (see below), which this test reports rather than hides.
# Usage: user_data_protection_prefixes_test.sh <wine> <user_data_protection_probe.exe> <prefix>
set -u
wine=$1
probe=$2
prefix=$3
other="$prefix-other"
source "$(dirname "$0")/../../../platform/windows/wine_test_lib.sh"
cleanup_both() {
  WINEPREFIX="$other" "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  rm -rf "$other"
  wine_test_cleanup
}
trap cleanup_both EXIT
rm -rf "$other"

value="bXkgcGFzc3dvcmQ="
stored=$("$wine" "$probe" protect "$value" | tr -d '\r')
if [ -n "$stored" ] && [ "$stored" != "$value" ]; then pass "protected: $stored"; else fail "protect gave '$stored'"; fi

opened=$("$wine" "$probe" unprotect "$stored" | tr -d '\r')
if [ "$opened" = "$value" ]; then pass "opened in the same installation"; else fail "same installation gave '$opened'"; fi

# The second installation is started only once the first one's programs have ended.
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
WINEPREFIX="$other" "$wine" "$probe" unprotect "$stored" >"$work/other.out" 2>"$work/other.err"
status=$?
elsewhere=$(tr -d '\r' <"$work/other.out")
if [ "$status" -eq 1 ] && [ -z "$elsewhere" ]; then
  pass "refused in another installation: $(tr -d '\r' <"$work/other.err" | grep 'cannot unprotect')"
elif [ "$status" -eq 0 ] && [ "$elsewhere" = "$value" ]; then
  # Windows refuses here (the entry names a master key of the account it was made under); Wine's
  # data protection is not bound to any account, so any of its installations opens the entry.
  echo "note: another installation opened the entry: this Wine does not bind it to the account"
else
  fail "another installation gave exit code $status and '$elsewhere'"
fi
finish
