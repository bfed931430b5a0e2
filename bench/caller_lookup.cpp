// How long the API takes to learn who is on the other end of a loopback connection: the kernel's
// socket diagnostics (one exact lookup) against a scan of /proc/net/tcp, with N other loopback
// connections open, as a caller flooding the API would have. Prints microseconds per lookup and
// the ratio.
//
//   build/bench/caller_lookup [connections...]   (default: 10 1000 3000)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "linux/tcp_socket_rows.h"

namespace {

using namespace zelvane::platform::linux_tcp;
using Clock = std::chrono::steady_clock;

// Plain descriptors of both ends of one connection. Copying a Pair copies the numbers, and no
// destructor closes them.
struct Pair {
  int client = -1;
  int accepted = -1;
};

int Listener(std::uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4096) != 0) std::exit(1);
  // bind was given port 0 from the zeroed address, so the kernel chose a free port; reading the
  // name back is how the caller learns it.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

Pair Connect(int listener, std::uint16_t port) {
  Pair pair;
  pair.client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(pair.client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::exit(1);
  // One thread can play both sides because the kernel completes the handshake against the listen
  // backlog: connect returns before accept is called.
  pair.accepted = accept(listener, nullptr, nullptr);
  return pair;
}

template <class Lookup>
double MicrosecondsPerLookup(int rounds, Lookup lookup) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) lookup();
  // The mean includes the loop itself: 2000 rounds in 5000 us give 2.5.
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10, 1000, 3000};
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Both ends of each connection live in this process, so 3000 connections need more than 6000
  // descriptors. The soft limit is raised as far as the hard limit allows.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  std::uint16_t port = 0;
  const int listener = Listener(port);
  const Pair probe = Connect(listener, port);
  sockaddr_in own{}, peer{};
  socklen_t length = sizeof own;
  getsockname(probe.client, reinterpret_cast<sockaddr*>(&own), &length);
  length = sizeof peer;
  getpeername(probe.client, reinterpret_cast<sockaddr*>(&peer), &length);
  // The probe is seen from its client socket and opened before the others, so the lookup target
  // stays the same while the load grows.
  const auto own_endpoint = *ParseEndpoint("127.0.0.1", ntohs(own.sin_port));
  const auto peer_endpoint = *ParseEndpoint("127.0.0.1", ntohs(peer.sin_port));

  std::printf("%12s %16s %16s %8s\n", "connections", "diagnostics us", "proc table us", "ratio");
  std::vector<Pair> others;
  // Connections are only added between counts: after 10, a count of 1000 opens 990 more. Counts
  // therefore belong in ascending order.
  for (const int count : counts) {
    while (static_cast<int>(others.size()) < count) others.push_back(Connect(listener, port));
    // Fewer rounds above 1000 connections keep the run short; exactly 1000 still gets 2000.
    const int rounds = count > 1000 ? 200 : 2000;
    const double diagnostics = MicrosecondsPerLookup(rounds, [&] {
      // A lookup that finds no row would make the timing meaningless, so the run ends; the exit
      // code tells which of the two lookups it was.
      if (!DiagnosticsRow(own_endpoint, peer_endpoint)) std::exit(2);
    });
    const double table = MicrosecondsPerLookup(rounds, [&] {
      if (!ProcTableRow(own_endpoint, peer_endpoint)) std::exit(3);
    });
    std::printf("%12d %16.1f %16.1f %7.0fx\n", count, diagnostics, table, table / diagnostics);
  }
  for (const Pair& pair : others) {
    close(pair.client);
    close(pair.accepted);
  }
  return 0;
}
