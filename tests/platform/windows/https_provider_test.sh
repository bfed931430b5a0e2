#!/usr/bin/env bash
# The server list over HTTPS on Windows (WinHTTP, under Wine): from a local TLS server with a
# self-signed certificate (openssl s_server serving prepared answers), the list when verification is
# skipped, a refusal of the certificate when it is not, and the fetch failure of a closed port.
# Usage: https_provider_test.sh <wine> <server_list_probe.exe> <prefix folder>
set -uo pipefail
wine=$1 probe=$2 prefix=$3
source "$(dirname "$0")/wine_test_lib.sh"

expect() {  # name expected-output url mode [time limit ms]
  local out
  out=$("$wine" "$probe" "$3" "$4" ${5:-} 2>/dev/null | tr -d '\r' | grep -v '^{"level"')  # the log goes to stdout too
  if [ "$out" = "$2" ]; then pass "$1"; else fail "$1: printed '$out', expected '$2'"; fi
}

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=lists.example.net" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
# s_server -HTTP sends each file as the whole answer, status line and headers included. The
# lengths are given: Wine's TLS stack does not see the end of a body that lasts until the close.
list='{"version": "2024.06", "serverlist": [
  {"id": 17, "isauto": true, "name": "Praha", "name_en": "Prague", "serverName": "gw17.example.net", "serverPort": 0},
  {"id": 3, "isauto": false, "name": "Brno", "name_en": "Brno", "serverName": "192.0.2.3", "serverPort": 9443}
]}'
printf 'HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' "${#list}" "$list" \
  >"$work/list.json"
printf 'HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n' >"$work/missing.json"
# A free port: bind one, release it, let the server take it.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work" && exec openssl s_server -quiet -HTTP -accept "127.0.0.1:$port" -cert cert.pem -key key.pem) >/dev/null 2>&1 &
started_pid=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

url="https://127.0.0.1:$port/list.json"
expect "the list over TLS, verification skipped" $'17 gw17.example.net:8000\n3 192.0.2.3:9443' "$url" skip-verify
# Wine's TLS stack ends the handshake itself (a secure channel error); Windows names the
# certificate's fault. Either way no list comes.
expect "a self-signed certificate is refused" \
  "error: failed to fetch server list: TLS handshake failed" "$url" verify
expect "a missing file is a status" "error: server returned non-OK status: 404" \
  "https://127.0.0.1:$port/missing.json" skip-verify
kill "$started_pid" 2>/dev/null; wait "$started_pid" 2>/dev/null; started_pid=""

# A server that answers one byte of its status line every half second: each read is quick, so only
# the time limit of the whole request ends it (2 s here; the answer would take 10 s).
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 - "$port" "$work/cert.pem" "$work/key.pem" <<'PY' &
import socket, ssl, sys, time
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
listener = socket.create_server(("127.0.0.1", int(sys.argv[1])))
while True:  # the first connection is the readiness check below
    try:
        connection = context.wrap_socket(listener.accept()[0], server_side=True)
        connection.recv(4096)
        for byte in b"HTTP/1.0 200 OK\r\n\r\n":
            connection.send(bytes([byte]))
            time.sleep(0.5)
    except OSError:
        pass
PY
started_pid=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
started=$(date +%s)
expect "a slow answer ends at the time limit" \
  "error: failed to fetch server list: The socket was closed due to a timeout" \
  "https://127.0.0.1:$port/list.json" skip-verify 2000
elapsed=$(($(date +%s) - started))
if [ "$elapsed" -le 6 ]; then pass "the slow answer was left after ${elapsed} s"; else fail "the slow answer held the fetch ${elapsed} s"; fi
kill "$started_pid" 2>/dev/null; wait "$started_pid" 2>/dev/null; started_pid=""
expect "a closed port fails the fetch" "error: failed to fetch server list: Connection refused" "$url" skip-verify

finish
