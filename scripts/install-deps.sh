#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages. Idempotent: packages already
# present are left alone and the package index is refreshed only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang-14 llvm-14 libclang-rt-14-dev
  libboost1.81-dev
  nlohmann-json3-dev libyaml-cpp-dev libfmt-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libnl-route-3-dev libsystemd-dev dbus-daemon
  iproute2 procps python3 iperf3 iputils-ping curl jq wrk
  g++-mingw-w64-x86-64 wine64
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
