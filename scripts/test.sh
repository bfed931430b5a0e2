#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, runs every test suite, and
# checks that the portable core also compiles with clang 14. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build -G Ninja -DZELVANE_WERROR=ON -DZELVANE_BUILD_TESTS=ON
cmake --build build

# The portable core must build with clang as well (the fuzz targets use it).
cmake -S . -B build-clang -G Ninja -DZELVANE_WERROR=ON -DZELVANE_PORTABLE_ONLY=ON \
  -DCMAKE_CXX_COMPILER=clang++-14
cmake --build build-clang

ctest --test-dir build --output-on-failure --timeout 600
