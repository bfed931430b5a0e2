#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo (scripts/demo.sh): a gateway and the backend
# in network namespaces, a session through the backend's local API, kept up until Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build --target zelvane-service zelvane-gateway zelvane-events zelvane-config-file
exec scripts/demo.sh build/bin
