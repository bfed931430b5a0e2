#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test suite;
# then builds the portable core with clang 14 under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each fuzz target for a few seconds on its seed corpus; then cross-compiles the Windows
# platform layer with mingw-w64 and runs its tests under Wine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build -G Ninja -DZELVANE_WERROR=ON -DZELVANE_BUILD_TESTS=ON
cmake --build build

cmake -S . -B build-clang -G Ninja -DZELVANE_WERROR=ON -DZELVANE_PORTABLE_ONLY=ON -DZELVANE_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++-14
cmake --build build-clang

cmake -S . -B build-windows -G Ninja -DZELVANE_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build build-windows

# Suites run in parallel; the end-to-end runs in the namespace test bed each run alone (RUN_SERIAL).
jobs=$(nproc)
status=0
ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs" || status=1
ctest --test-dir build-clang --output-on-failure --timeout 300 -j "$jobs" || status=1
ctest --test-dir build-windows --output-on-failure --timeout 300 || status=1
exit "$status"
