#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo (scripts/demo.sh): the desktop client in a
# window, with a gateway, the development cloud and the backend in network namespaces; a person
# logs in and connects; Ctrl+C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The development settings: they let the client take the development cloud's addresses and CA
# from its environment, which a deployment's settings do not.
cmake -S . -B build -G Ninja -DZELVANE_BUILD_SETTINGS_FILE="$PWD/config/build-settings.json"
grep -q 'kAllowTestOverrides = true' build/generated/client_build_settings.h || {
  echo "run: config/build-settings.json has \"allow_test_overrides\": false; the demo needs it true" >&2
  exit 1
}
cmake --build build --target zelvane_client zelvane-service zelvane-gateway zelvane-dev-cloud zelvane-events
exec scripts/demo.sh build/bin
