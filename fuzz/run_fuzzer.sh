#!/usr/bin/env bash
# Runs one fuzz target for a while on its seed corpus. New inputs go to a scratch folder, so the
# committed corpus stays as it is. Usage: run_fuzzer.sh <target> <seed corpus> [seconds]
set -uo pipefail
target=$(realpath "${1:?target}") seeds=$(realpath "${2:?seed corpus}") seconds=${3:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/new"
cd "$scratch"  # crash files land here
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$scratch/new" "$seeds" >"$scratch/log" 2>&1
status=$?
# The last progress line (coverage, corpus, exec/s), the final statistics, and any report.
grep -E '^#[0-9]+' "$scratch/log" | tail -n 1
grep -E '^stat::' "$scratch/log"
[ "$status" -ne 0 ] && tail -n 60 "$scratch/log"
for finding in crash-* leak-* timeout-* oom-*; do
  [ -e "$finding" ] && { echo "finding: $finding"; od -A d -t x1 "$finding" | head -20; }
done
exit "$status"
