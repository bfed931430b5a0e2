#!/bin/sh
# Installs the desktop UI and the service it starts into /opt/zelvane, and the polkit action that
# lets pkexec start exactly /opt/zelvane/zelvane-service (the administrator's password, kept for
# a few minutes). Run as root after a build; running it again installs the same files again.
#   scripts/install-desktop.sh [build-dir]     (default: build)
# DESTDIR puts everything under another root (packaging, or a look at what it installs).
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$repo/build"}
prefix=/opt/zelvane
policy=com.zelvane.service.policy
root=${DESTDIR:-}

for program in zelvane-service zelvane_client; do
  [ -x "$build/bin/$program" ] || { echo "missing $build/bin/$program: build first" >&2; exit 1; }
done
if [ -z "$root" ] && ! command -v pkexec >/dev/null 2>&1; then
  apt-get install -y --no-install-recommends pkexec
fi

# Root's and not writable by anyone else: the polkit action trusts whatever is at this path.
install -d -o root -g root -m 0755 "$root$prefix"
install -o root -g root -m 0755 "$build/bin/zelvane-service" "$build/bin/zelvane_client" "$root$prefix/"
install -D -o root -g root -m 0644 "$repo/client/install/$policy" "$root/usr/share/polkit-1/actions/$policy"
echo "installed $prefix/zelvane-service, $prefix/zelvane_client and /usr/share/polkit-1/actions/$policy"
