#!/usr/bin/env bash
# The demo: the whole product in the namespace test bed, driven by a person through the real
# window. zelvane-gateway (a demo user with a fresh password, an address pool and the service
# network 198.19.20.0/24 behind it) and the development cloud (organisation demo.zelvane.test,
# whose server list is that gateway) run beside zelvane_client, which starts in the client
# namespace as a new user would: fresh HOME and XDG folders and a keyring of its own, pointed at
# the cloud. The UI starts zelvane-service itself; the person types the domain, logs in and
# connects. The window is shown on the caller's X or Wayland display, or else on a private Xvfb
# display whose screenshot is refreshed every 3 seconds. Ctrl+C, or the UI's exit, ends it all and
# removes what it made.
# Usage: scripts/demo.sh [bin dir]   (root; scripts/run.sh builds and calls it)
set -euo pipefail

bin=$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)
source "$(dirname "$0")/netns-testbed.sh"
testbed_require_root || exit 1
for program in zelvane_client zelvane-service zelvane-gateway zelvane-dev-cloud zelvane-events; do
  [ -x "$bin/$program" ] || { echo "demo: $bin/$program is missing (scripts/run.sh builds it)" >&2; exit 1; }
done

user=demo
password="demo-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
domain=demo.zelvane.test
api="http://localhost:56543/api"
caller_uid=${SUDO_UID:-$(id -u)}
caller_home=$(getent passwd "${SUDO_USER:-$(id -un)}" | cut -d: -f6)
in_client() { ip netns exec "$ZV_CLIENT_NS" "$@"; }
step() { printf '\n== %s\n' "$*"; }

# The display the window goes to, chosen before anything is made. An X socket is a file, so it is
# reached from inside the namespace; a TCP display (ssh -X) is not.
display_env=()
xvfb_display=""
x_authority() {  # the caller's cookie file, also when run under sudo (which drops XAUTHORITY)
  local file
  for file in "${XAUTHORITY:-}" "$caller_home/.Xauthority" "/run/user/$caller_uid/gdm/Xauthority" \
    /run/user/"$caller_uid"/.mutter-Xwaylandauth.*; do
    if [ -n "$file" ] && [ -f "$file" ]; then echo "$file"; return; fi
  done
  return 0
}
if [ -n "${DISPLAY:-}" ]; then
  number=${DISPLAY#*:}
  number=${number%%.*}
  if [ "${DISPLAY%%:*}" = "" ] && [ -S "/tmp/.X11-unix/X$number" ]; then
    display_env=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb)
    authority=$(x_authority)
    [ -n "$authority" ] && display_env+=(XAUTHORITY="$authority")
  else
    echo "demo: DISPLAY=$DISPLAY has no local socket the client namespace can reach; not used" >&2
  fi
fi
if [ ${#display_env[@]} -eq 0 ] && [ -n "${WAYLAND_DISPLAY:-}" ]; then
  socket=$WAYLAND_DISPLAY
  [ "${socket#/}" = "$socket" ] && socket="${XDG_RUNTIME_DIR:-/run/user/$caller_uid}/$socket"
  if [ -S "$socket" ]; then
    # An absolute WAYLAND_DISPLAY, so the client keeps a runtime folder of its own.
    display_env=(WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland)
  else
    echo "demo: the Wayland socket $socket is not there; not used" >&2
  fi
fi
if [ ${#display_env[@]} -eq 0 ]; then
  number=$((300 + $$ % 400))
  while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
  xvfb_display=":$number"
fi

work=$(mktemp -d)
chmod 711 "$work"  # others may open the screenshot by its path, not list the folder
testbed_up --service
shutdown_backend() {
  # The backend outlives the UI by design: it is asked through its API, then ended by the PID of
  # the listener on its port in this namespace.
  in_client curl -sS -m 5 -H 'Content-Type: application/json' --data-binary '{}' "$api/shutdown" >/dev/null 2>&1
  local pid="" _
  for _ in $(seq 1 50); do
    pid=$(in_client ss -ltnpH 'sport = :56543' 2>/dev/null | grep -o 'pid=[0-9]*' | head -n1 | cut -d= -f2)
    [ -z "$pid" ] && return
    sleep 0.1
  done
  # Only the service this demo copied: a PID whose program is another is left alone.
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$work/bin/zelvane-service" ] || return
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || return; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null
}
cleanup() {
  set +e
  trap '' INT TERM PIPE  # a closed output (| tee ended by Ctrl+C) must not stop the clean-up
  step "shutting down"
  [ -n "${screens_pid:-}" ] && kill -TERM "$screens_pid" 2>/dev/null && wait "$screens_pid" 2>/dev/null
  [ -n "${ui_pid:-}" ] && kill -TERM "$ui_pid" 2>/dev/null
  shutdown_backend
  testbed_down
  rm -rf "$work"
  echo "demo: ended; namespaces and $work removed"
}
# The test bed's clean-up tolerates what has already ended; errexit must not cut it short.
trap cleanup EXIT
# A second Ctrl+C (a terminal signals the whole group, timeout passes its own on) must not cut the
# clean-up short.
trap 'trap "" INT TERM; exit 130' INT
trap 'trap "" INT TERM; exit 143' TERM
# The UI is started from its own copy, so the service it finds beside itself (and the logs that
# service writes next to its program) are the demo's.
mkdir -p "$work/bin" && cp "$bin/zelvane_client" "$bin/zelvane-service" "$work/bin/"

step "gateway $ZV_PHYSICAL_GATEWAY:4433 in namespace $ZV_GATEWAY_NS"
testbed_start "$ZV_GATEWAY_NS" "$work/gateway.out" "$bin/zelvane-gateway" --listen "$ZV_PHYSICAL_GATEWAY:4433" \
  --user "$user:$password" --pool 198.18.0.0/24 --tun zvgw0 --dns 198.18.0.1 --log "$work/gateway.log"
testbed_wait_for "$work/gateway.log" '"message":"Gateway listening"' || { cat "$work/gateway.out"; exit 1; }

step "development cloud in namespace $ZV_CLIENT_NS, organisation $domain"
cat >"$work/organisations.json" <<JSON
{"organisations": [{"domain": "$domain", "short_names": ["demo"], "type": "serverlist",
  "serverlist": {"version": "1", "servers": [{"id": 1, "isauto": true, "name": "Demo gateway",
    "name_en": "Demo gateway", "serverName": "$ZV_PHYSICAL_GATEWAY", "serverPort": 4433}]}}]}
JSON
testbed_start "$ZV_CLIENT_NS" "$work/cloud.out" "$bin/zelvane-dev-cloud" --organisations "$work/organisations.json" \
  --state-dir "$work/cloud"
testbed_wait_for "$work/cloud.out" "ZELVANE_DEV_CLOUD_CONTROL=" || { cat "$work/cloud.out"; exit 1; }
# NAME=value words of the cloud's own line (its paths are under $work: no spaces), for env.
cloud_line=$(grep -m1 '^ZELVANE_LOOKUP_URLS=' "$work/cloud.out")
read -ra cloud_env <<<"$cloud_line"
echo "$cloud_line"

# A new user's folders; the runtime folder must be private to its owner.
home="$work/home"
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/runtime"
chmod 700 "$home" "$home/runtime"
user_env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime")
# The caller's language; English where it names none (under C the client would pick Chinese).
lang=${LC_ALL:-${LANG:-}}
case "$lang" in "" | C | C.* | POSIX) lang=en_US.UTF-8 ;; esac
user_env+=(LANG="$lang" LC_ALL="$lang" LANGUAGE="")

if [ -n "$xvfb_display" ]; then
  step "private X display $xvfb_display (Xvfb)"
  # Only holders of this cookie reach the display, so no other local user sees or types into it.
  display_env=(DISPLAY="$xvfb_display" XAUTHORITY="$work/xauthority" QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software)
  (umask 077 && : >"$work/xauthority")
  xauth -q -f "$work/xauthority" add "$xvfb_display" MIT-MAGIC-COOKIE-1 "$(mcookie)"
  # In the client namespace like the UI; its socket file is reached from outside as well.
  testbed_start "$ZV_CLIENT_NS" "$work/xvfb.out" Xvfb "$xvfb_display" -screen 0 1280x1024x24 -nolisten tcp \
    -auth "$work/xauthority"
  for _ in $(seq 1 100); do [ -S "/tmp/.X11-unix/X${xvfb_display#:}" ] && break; sleep 0.05; done
  [ -S "/tmp/.X11-unix/X${xvfb_display#:}" ] || { cat "$work/xvfb.out"; exit 1; }
  # Focus and keyboard input as on a desktop.
  testbed_start "$ZV_CLIENT_NS" "$work/openbox.out" env "${user_env[@]}" "${display_env[@]}" openbox --sm-disable
  screen="$work/screen.png"
  (
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    while :; do
      env "${display_env[@]}" import -window root "$work/screen.next.png" 2>/dev/null &&
        mv -f "$work/screen.next.png" "$screen"
      sleep 3 &
      sleeper=$!
      wait "$sleeper"
    done
  ) &
  screens_pid=$!
fi

step "session bus and keyring of the new user"
# No eavesdropping and no service directories: the bus starts nothing on demand, so nothing of
# the host's desktop is started in its place.
cat >"$work/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:dir=$home/runtime</listen><auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy></busconfig>
CONF
testbed_start "$ZV_CLIENT_NS" "$work/bus.address" env "${user_env[@]}" dbus-daemon --config-file="$work/bus.conf" \
  --nofork --print-address
testbed_wait_for "$work/bus.address" "unix:" || { cat "$work/bus.address"; exit 1; }
user_env+=(DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus.address")")
# A keyring unlocked with a throwaway password, read from a file only its owner can read.
(umask 077 && od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$work/keyring.unlock")
testbed_start "$ZV_CLIENT_NS" "$work/keyring.out" sh -c 'exec "$@" <"$0"' "$work/keyring.unlock" \
  env "${user_env[@]}" gnome-keyring-daemon --foreground --unlock --components=secrets
in_client env "${user_env[@]}" gdbus wait --session --timeout 30 org.freedesktop.secrets ||
  echo "demo: the keyring did not come on the bus; the client will not remember the password" >&2
rm -f "$work/keyring.unlock"

step "zelvane_client in namespace $ZV_CLIENT_NS (it starts zelvane-service from $work/bin)"
cd "$work/bin"
testbed_start "$ZV_CLIENT_NS" "$work/client.out" env "${user_env[@]}" "${display_env[@]}" "${cloud_env[@]}" \
  "$work/bin/zelvane_client"
ui_pid=$ZV_LAST_PID

cat <<TEXT

== the demo is up
In the window:
  Client Domain:  $domain   (or the short name: demo)   -> Next
  User name:      $user
  Password:       $password   -> Login
  After the login it connects by itself ("Connected"); the big button disconnects and connects.
Through the tunnel, from the client namespace (198.19.20.0/24 is behind the gateway):
  ip netns exec $ZV_CLIENT_NS ping -c 3 $ZV_SERVICE_ADDR
TEXT
if [ -n "$xvfb_display" ]; then
  cat <<TEXT
No display was given: the window is on the private display $xvfb_display; its screenshot,
refreshed every 3 seconds: $screen
  (to type into it: DISPLAY=$xvfb_display XAUTHORITY=$work/xauthority xdotool ...)
TEXT
fi
cat <<TEXT
Logs:
  UI:        $home/.local/share/com.zelvane/zelvane_client (its output: $work/client.out)
  backend:   $work/bin/logs/
  gateway:   $work/gateway.log     cloud: $work/cloud.out
  the backend's events, live:  ip netns exec $ZV_CLIENT_NS $bin/zelvane-events
Ctrl+C (or quitting the client) ends the demo and removes all of it.
TEXT

# Signals end the wait at once; the EXIT trap ends everything.
wait "$ui_pid" || true
echo "demo: the client has exited"
