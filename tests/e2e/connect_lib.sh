# Waiting for zelvane-connect's events, for the tests that drive it by signals. To be sourced; the
# test defines fail() and sets $events (the process's output) and $client_pid.

wait_event() {  # wait_event <n-th occurrence> <text>
  for _ in $(seq 1 400); do
    [ "$(grep -cF -- "$2" "$events" 2>/dev/null)" -ge "$1" ] && return 0
    sleep 0.05
  done
  fail "event $2 (#$1) never came: $(tail -5 "$events")"
  return 1
}
signal_and_wait() {  # signal_and_wait <signal> <event text>: waits for one more such event
  local before
  before=$(grep -cF -- "$2" "$events")
  kill -"$1" "$client_pid"
  wait_event $((before + 1)) "$2"
}
routing() {  # routing <mode> [custom routes]: the settings file that --routing-file reads
  printf '{"mode": "%s", "custom_routes": "%s"}\n' "$1" "${2:-}" >"$work/routing.json"
}
