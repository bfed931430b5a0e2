#!/usr/bin/env bash
# Sanitizer runs, with GCC:
#   asan  the whole tree under AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer in
#         build-asan, and every test suite there, the end-to-end ones included, so the service, the
#         gateway and the tools they start are the sanitized ones;
#   tsan  the concurrency suites under ThreadSanitizer in build-tsan.
# Any report fails the run. Reports go to files in <build dir>/sanitizer-reports, which is checked
# after the tests: a child process whose output a test throws away cannot hide one.
# Usage: scripts/sanitize.sh [asan|tsan|all]   (default all; the end-to-end suites need root)
# ZELVANE_BUILD_JOBS sets the build's parallel jobs; ZELVANE_BUILD_LOCK names a file that builds
# hold with flock(1) while they compile, for a tree shared by several builds.
set -uo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
case "$mode" in
  asan | tsan | all) ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac

status=0
timings=()
phase_start=0
begin_phase() { phase_start=$SECONDS; echo "== $1"; }
end_phase() {
  local took=$((SECONDS - phase_start))
  timings+=("$(printf '%-16s %3dm%02ds' "$1" $((took / 60)) $((took % 60)))")
}

build() {  # build <dir> [targets...]
  local dir=$1 lock=()
  shift
  [ -n "${ZELVANE_BUILD_LOCK:-}" ] && lock=(flock "$ZELVANE_BUILD_LOCK")
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  "${lock[@]}" cmake --build "$dir" ${ZELVANE_BUILD_JOBS:+-j "$ZELVANE_BUILD_JOBS"} "${targets[@]}"
}

fresh_reports() {  # fresh_reports <dir>: empty, and writable by the unprivileged users some tests use
  rm -rf "$1" && mkdir -p "$1" && chmod 1777 "$1"
}

# Fails the run when the directory holds any report, and prints them.
check_reports() {  # check_reports <dir> <label>
  local report found=0
  for report in "$1"/*; do
    [ -e "$report" ] || continue
    found=1
    echo "---- $2 report: $report" >&2
    cat "$report" >&2
  done
  if [ "$found" -ne 0 ]; then
    echo "FAIL: $2 reported errors (files in $1)" >&2
    return 1
  fi
}

run_asan() {
  local dir=build-asan reports
  reports="$PWD/$dir/sanitizer-reports"
  begin_phase "asan: configure and build"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVANE_WERROR=ON -DZELVANE_BUILD_TESTS=ON \
    -DZELVANE_SANITIZE=address,undefined &&
    build "$dir"
  local built=$?
  end_phase "asan build"
  [ "$built" -eq 0 ] || { echo "FAIL: asan build" >&2; status=1; return; }

  begin_phase "asan: all test suites"
  fresh_reports "$reports"
  # log_exe_name: each report file is named after the program that wrote it.
  local common="log_path=$reports/report:log_exe_name=1:print_stacktrace=1:halt_on_error=1:abort_on_error=1"
  # Reports from inside libraries that are not ours, each named with its reason in these files.
  # print_suppressions=0: a list of the suppressions used would otherwise land in the reports.
  local suppressions="$PWD/scripts/sanitizer-suppressions"
  local failed=0
  # ZELVANE_SANITIZED tells the tests that bound time or memory that the sanitizer's cost is in
  # the figures (its quarantine keeps freed memory, every access is checked).
  ZELVANE_SANITIZED=1 \
    ASAN_OPTIONS="$common:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:suppressions=$suppressions/asan.supp" \
    LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="$common:report_error_type=1" \
    ctest --test-dir "$dir" --output-on-failure --timeout 900 || failed=1
  check_reports "$reports" "AddressSanitizer/UndefinedBehaviorSanitizer" || failed=1
  end_phase "asan tests"
  [ "$failed" -eq 0 ] || status=1
}

# ThreadSanitizer needs its fixed memory layout; kernels with many random bits in mmap addresses
# break it ("unexpected memory mapping"), so it then runs without address-space randomisation.
tsan_launcher=()
choose_tsan_launcher() {  # choose_tsan_launcher <sanitized program>
  local output
  output=$(TSAN_OPTIONS= "$1" --gtest_list_tests 2>&1 >/dev/null) && return 0
  if grep -q "unexpected memory mapping" <<<"$output"; then
    tsan_launcher=(setarch "$(uname -m)" -R)
    echo "ThreadSanitizer runs without address-space randomisation (setarch -R)"
    output=$(TSAN_OPTIONS= "${tsan_launcher[@]}" "$1" --gtest_list_tests 2>&1 >/dev/null) && return 0
  fi
  echo "FAIL: ThreadSanitizer cannot start here: $output" >&2
  return 1
}

tsan_suites=(engine_tests api_http_tests api_websocket_tests api_config_tests common_tests platform_tests gateway_tests)
run_tsan() {
  local dir=build-tsan reports
  reports="$PWD/$dir/sanitizer-reports"
  begin_phase "tsan: configure and build"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVANE_BUILD_TESTS=ON \
    -DZELVANE_SANITIZE=thread &&
    build "$dir" "${tsan_suites[@]}"
  local built=$?
  end_phase "tsan build"
  [ "$built" -eq 0 ] || { echo "FAIL: tsan build" >&2; status=1; return; }

  begin_phase "tsan: concurrency suites"
  local failed=0
  if choose_tsan_launcher "$dir/tests/common_tests"; then
    fresh_reports "$reports"
    local pattern
    pattern="^($(IFS='|'; echo "${tsan_suites[*]}"))\$"
    TSAN_OPTIONS="log_path=$reports/report:halt_on_error=1:second_deadlock_stack=1" \
      "${tsan_launcher[@]}" ctest --test-dir "$dir" --output-on-failure --timeout 900 -R "$pattern" || failed=1
    check_reports "$reports" "ThreadSanitizer" || failed=1
  else
    failed=1
  fi
  end_phase "tsan tests"
  [ "$failed" -eq 0 ] || status=1
}

total_start=$SECONDS
[ "$mode" = tsan ] || run_asan
[ "$mode" = asan ] || run_tsan

echo "== sanitizer phases"
printf '  %s\n' "${timings[@]}"
took=$((SECONDS - total_start))
printf '  %-16s %3dm%02ds\n' total $((took / 60)) $((took % 60))
[ "$status" -eq 0 ] && echo "sanitizers: all suites passed" || echo "sanitizers: FAILED" >&2
exit "$status"
