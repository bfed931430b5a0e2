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
  # The desktop UI: Qt 6.4, the QML modules it loads at run time, the keyring it stores the
  # password in, and what its tests drive it through (X, the accessibility bus, a keyring daemon).
  qt6-base-dev qt6-declarative-dev qt6-websockets-dev qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools
  qt6-l10n-tools qtkeychain-qt6-dev libsecret-1-0
  qml6-module-qtquick qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-dialogs qml6-module-qtquick-shapes qml6-module-qtcore
  qml6-module-qt5compat-graphicaleffects qml6-module-qt-labs-platform qml6-module-qttest
  qml6-module-qtwebsockets
  gnome-keyring at-spi2-core python3-pyatspi dbus dbus-x11 x11-utils xdotool imagemagick fonts-noto-cjk openbox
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
