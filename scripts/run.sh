#!/usr/bin/env bash
# Installs what is missing, builds, and runs zelvane-service in the foreground (Ctrl+C stops it).
# Its log goes to build/bin/logs/backend.log. Extra arguments are passed to the service.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build --target zelvane-service
exec build/bin/zelvane-service "$@"
