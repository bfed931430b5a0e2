"""The attacker of api_abuse_test.sh: an unprivileged local user against zelvane-service's ports.

Standard library only; run with the system's /usr/bin/python3 (an unprivileged user may not reach
another interpreter).

  churn COUNT PORT      COUNT connections opened and closed at once
  race KIND COUNT       COUNT requests (KIND routing, killswitch or shutdown), each closed right
                        after its send: even ones with SO_LINGER 0 (a reset), odd ones with a
                        plain close
  hold COUNT PORT       COUNT idle connections held until standard input closes

Each prints one line of figures; hold prints "held ..." once its connections are open.
"""

import json
import resource
import socket
import struct
import sys

HTTP_PORT = 56543
# A route of the attacker's choice: were it taken, this network would go into the tunnel.
ROUTING_BODY = json.dumps({"mode": "custom", "custom_routes": "203.0.113.0/24"}).encode()
# Were it taken, the traffic block while reconnecting would be off.
KILLSWITCH_BODY = json.dumps({"enabled": False}).encode()


def request(path, body):
    head = (f"POST {path} HTTP/1.1\r\nHost: localhost:{HTTP_PORT}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n")
    return head.encode() + body


REQUESTS = {
    "routing": request("/api/settings/routing", ROUTING_BODY),
    "killswitch": request("/api/settings/killswitch", KILLSWITCH_BODY),
    "shutdown": request("/api/shutdown", b""),
}


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=2)


def churn(count, port):
    failed = 0
    for _ in range(count):
        try:
            connect(port).close()
        except OSError:
            failed += 1
    print(f"churn: {count - failed} of {count} connections opened and closed, {failed} failed")


def race(kind, count):
    payload = REQUESTS[kind]
    sent = failed = 0
    for i in range(count):
        try:
            s = connect(HTTP_PORT)
            if i % 2 == 0:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.sendall(payload)
            s.close()
            sent += 1
        except OSError:
            failed += 1
    print(f"race {kind}: {sent} of {count} requests sent and closed, {failed} could not connect")


def hold(count, port):
    # Room for the sockets, within the hard limit given to this process.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 16 <= hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    held, failed = [], 0
    for _ in range(count):
        try:
            held.append(connect(port))
        except OSError:
            failed += 1
    print(f"held {len(held)} of {count} connections to port {port}, {failed} failed", flush=True)
    sys.stdin.read()  # until the test closes its end
    closed_by_service = 0
    for s in held:
        s.setblocking(False)
        try:
            if s.recv(1) == b"":
                closed_by_service += 1
        except BlockingIOError:
            pass
        except OSError:
            closed_by_service += 1
        s.close()
    print(f"released: the service had closed {closed_by_service} of the {len(held)}", flush=True)


def main(argv):
    command = argv[1] if len(argv) > 1 else ""
    if command == "churn" and len(argv) == 4:
        churn(int(argv[2]), int(argv[3]))
    elif command == "race" and len(argv) == 4 and argv[2] in REQUESTS:
        race(argv[2], int(argv[3]))
    elif command == "hold" and len(argv) == 4:
        hold(int(argv[2]), int(argv[3]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
