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
  iproute2 procps python3 iperf3 iputils-ping curl jq wrk openssl bsdutils xvfb xauth
  g++-mingw-w64-x86-64 wine64
)

# The Windows build compiles yaml-cpp itself (Debian has no mingw package of it): from Debian's own
# source package of the version the Linux build links, fetched by apt, which checks it against the
# signed archive index.
yaml_source_root=/var/cache/zelvane-deps/yaml-cpp
fetch_yaml_source() {
  [ -f "$yaml_source_root/CMakeLists.txt" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: the yaml-cpp source is missing; run as root to fetch it" >&2
    exit 1
  fi
  local list=/etc/apt/sources.list.d/zelvane-sources.sources
  if [ ! -f "$list" ]; then
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' >"$list"
    apt-get update -q
  fi
  local work
  work=$(mktemp -d)
  chmod 755 "$work"  # apt downloads as its own user
  (cd "$work" && apt-get source -q yaml-cpp)
  rm -rf "$yaml_source_root"
  mkdir -p "$(dirname "$yaml_source_root")"
  mv "$work"/yaml-cpp-*/ "$yaml_source_root"
  rm -rf "$work"
  echo "install-deps: yaml-cpp source in $yaml_source_root"
}

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  fetch_yaml_source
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
fetch_yaml_source
