#!/bin/sh
# Runs a test program inside a private session bus whose HOME and XDG folders are a fresh
# temporary folder, removed afterwards:
#   keyring_session.sh keyring <program> [args]  an unlocked gnome-keyring answers for the Secret Service
#   keyring_session.sh none <program> [args]     nothing answers for it
# The bus starts no service on demand, so the host's keyring is never started in its place.
# The program learns the temporary folder from ZELVANE_KEYRING_TEST_ROOT.
set -eu

mode=$1
shift
case "$mode" in
  keyring | none) ;;
  *) echo "usage: $0 keyring|none program [args]" >&2; exit 2 ;;
esac

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/run"
chmod 700 "$root/run"

cat > "$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run" ZELVANE_KEYRING_TEST_ROOT="$root" \
  ZELVANE_KEYRING_TEST_MODE="$mode"
# No desktop around the test: nothing may reach the host's display or its own session bus.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP

# Inside the bus: start the daemon, wait until it owns the Secret Service name, run the program,
# then end that daemon by its PID and wait until it is gone.
dbus-run-session --config-file="$root/bus.conf" -- sh -c '
  set -u
  daemon=
  if [ "$ZELVANE_KEYRING_TEST_MODE" = keyring ]; then
    password=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d " \n")
    printf %s "$password" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
    daemon=$!
    if ! gdbus wait --session --timeout 30 org.freedesktop.secrets; then
      echo "gnome-keyring-daemon did not come on the bus" >&2
      kill "$daemon"
      exit 1
    fi
  fi
  "$@"
  status=$?
  if [ -n "$daemon" ]; then
    kill "$daemon"
    wait "$daemon" || true
  fi
  exit $status
' keyring-session "$@"
