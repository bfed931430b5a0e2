#!/usr/bin/env bash
# Fails when a source file of the portable core, or a platform interface header it may include,
# includes an OS header or an OS implementation of the platform layer.
# Usage: core_isolation_test.sh [--self-test] <dir>...; with --self-test it first proves that it
# catches planted violations.
set -euo pipefail

forbidden='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]((sys|linux|net|netinet|arpa|netlink|systemd|asm|bits)/|(unistd|windows|winsock2|ws2tcpip|iphlpapi|netioapi|fcntl|poll|pthread|dlfcn|ifaddrs|netdb|termios|execinfo|syslog|pwd|grp|dirent|sched|signal|wintun)\.h[>"]|platform/(linux|windows|fake)/)'

scan() {
  grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' "$forbidden" "$1" || true
}

if [ "${1:-}" = "--self-test" ]; then
  shift
  planted=$(mktemp -d)
  trap 'rm -rf "$planted"' EXIT
  printf '#include <string>\n  #include <sys/socket.h>\n' > "$planted/bad.cpp"
  printf '#include "platform/device.h"\n#include "platform/linux/tun_device.h"\n' > "$planted/bad.h"
  [ "$(scan "$planted" | wc -l)" -eq 2 ] || { echo "self-test: the scan missed a planted violation" >&2; exit 1; }
fi

[ $# -ge 1 ] || { echo "usage: core_isolation_test.sh [--self-test] <dir>..." >&2; exit 2; }
violations=$(for dir in "$@"; do scan "$dir"; done)
if [ -n "$violations" ]; then
  echo "The portable core must not include OS or platform headers:" >&2
  echo "$violations" >&2
  exit 1
fi
echo "core isolation: $(find "$@" -name '*.h' -o -name '*.cpp' | wc -l) files clean"
