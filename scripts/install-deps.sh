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
  iproute2 procps python3 iperf3 iputils-ping curl jq wrk openssl bsdutils xvfb xauth nftables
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
  # The demo on a Wayland desktop.
  qt6-wayland
)

# The Windows build compiles yaml-cpp itself (Debian has no mingw package of it): from Debian's own
# source package of the version the Linux build links, fetched by apt, which checks it against the
# signed archive index. The source entries are those of the machine's own package entries, with
# deb-src for deb, so the packages come from wherever this machine takes its packages.
yaml_source_root=/var/cache/zelvane-deps/yaml-cpp
own_list=zelvane-sources

# Prints the deb-src counterparts of the one-line entries ("deb [options] URI suite components")
# in the files given, leaving out entries that already have one.
one_line_sources() {
  awk '
    /^[ \t]*deb-src[ \t]/ { sub(/^[ \t]*deb-src[ \t]+/, ""); sub(/[ \t]*#.*$/, ""); have[$0] = 1; next }
    /^[ \t]*deb[ \t]/ { sub(/^[ \t]*deb[ \t]+/, ""); sub(/[ \t]*#.*$/, ""); want[++n] = $0 }
    END { for (i = 1; i <= n; i++) if (!(want[i] in have) && !(want[i] in done)) { print "deb-src " want[i]; done[want[i]] = 1 } }
  ' "$@"
}

# Prints a deb-src stanza for each enabled deb822 stanza of type deb in the files given (its other
# fields, continuation lines included, as they are), leaving out stanzas that list deb-src.
deb822_sources() {
  awk '
    function flush() {
      if (types ~ /(^|[ \t])deb([ \t]|$)/ && types !~ /deb-src/ && tolower(enabled) != "no") {
        if (printed) print ""
        print "Types: deb-src"
        printf "%s", body
        printed = 1
      }
      types = ""; enabled = ""; body = ""
    }
    FNR == 1 { flush() }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    tolower($0) ~ /^types:/ { types = $0; sub(/^[^:]*:/, "", types); next }
    tolower($0) ~ /^enabled:/ { enabled = $0; sub(/^[^:]*:[ \t]*/, "", enabled); sub(/[ \t]+$/, "", enabled) }
    { body = body $0 "\n" }
    END { flush() }
  ' "$@"
}

# Writes the source entries beside the machine's own (apt's source list and parts directory);
# true when they changed.
write_source_entries() {
  local list parts
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
  local one_line=() deb822=() file
  [ -f "$list" ] && one_line+=("$list")
  for file in "$parts"/*.list "$parts"/*.sources; do
    [ -f "$file" ] || continue
    case "$(basename "$file")" in
      "$own_list".*) ;;
      *.list) one_line+=("$file") ;;
      *.sources) deb822+=("$file") ;;
    esac
  done
  local changed=false format content
  for format in list sources; do
    if [ "$format" = list ]; then
      content=$([ ${#one_line[@]} -eq 0 ] || one_line_sources "${one_line[@]}")
    else
      content=$([ ${#deb822[@]} -eq 0 ] || deb822_sources "${deb822[@]}")
    fi
    file="$parts/$own_list.$format"
    if [ -z "$content" ]; then
      if [ -e "$file" ]; then rm -f "$file"; changed=true; fi
    elif [ ! -f "$file" ] || [ "$(cat "$file")" != "$content" ]; then
      printf '%s\n' "$content" >"$file"
      changed=true
    fi
  done
  [ "$changed" = true ]
}

fetch_yaml_source() {
  [ -f "$yaml_source_root/CMakeLists.txt" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: the yaml-cpp source is missing; run as root to fetch it" >&2
    exit 1
  fi
  if write_source_entries; then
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
