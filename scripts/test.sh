#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test suite;
# then builds the portable core with clang 14 under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each fuzz target for a few seconds on its seed corpus. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build -G Ninja -DZELVANE_WERROR=ON -DZELVANE_BUILD_TESTS=ON
cmake --build build

cmake -S . -B build-clang -G Ninja -DZELVANE_WERROR=ON -DZELVANE_PORTABLE_ONLY=ON -DZELVANE_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++-14
cmake --build build-clang

status=0
ctest --test-dir build --output-on-failure --timeout 600 || status=1
ctest --test-dir build-clang --output-on-failure --timeout 300 || status=1
exit "$status"
