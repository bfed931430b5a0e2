// The least time a round trip through sleeping threads can take on this machine: a token passed
// around a ring of threads, each asleep on an eventfd until the one before it writes, after a quiet
// gap in which every CPU of the ring may halt. A ping through a userspace tunnel wakes four such
// sleepers (the tunnel's reader, the gateway, the tunnel's receiver, ping), so four hops are the
// floor of its added round trip for any design that sleeps when idle.
//
// Usage: wake_floor [--hops N] [--rounds N] [--gap-us N]; prints "p50 p99" in microseconds.

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Options {
  int hops = 4;
  int rounds = 500;
  int gap_us = 2000;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (value <= 0) return false;
    if (name == "--hops") {
      options.hops = value;
    } else if (name == "--rounds") {
      options.rounds = value;
    } else if (name == "--gap-us") {
      options.gap_us = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options.hops >= 2;
}

void Pass(int to, std::uint64_t value) {
  if (::write(to, &value, sizeof value) != sizeof value) std::abort();
}

std::uint64_t Take(int from) {
  std::uint64_t value = 0;
  if (::read(from, &value, sizeof value) != sizeof value) std::abort();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: wake_floor [--hops N>=2] [--rounds N] [--gap-us N]\n");
    return 2;
  }
  // Blocking eventfds: hop i sleeps on wake[i]; the main thread is hop 0.
  std::vector<int> wake(static_cast<std::size_t>(options.hops));
  for (int& fd : wake) {
    fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0) {
      std::perror("eventfd");
      return 1;
    }
  }
  std::vector<std::thread> ring;
  for (std::size_t hop = 1; hop < wake.size(); ++hop) {
    ring.emplace_back([&wake, hop] {
      const int next = wake[(hop + 1) % wake.size()];
      // A value of 2 passes on the end of the run.
      for (;;) {
        const std::uint64_t value = Take(wake[hop]);
        Pass(next, value);
        if (value == 2) return;
      }
    });
  }
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(options.rounds));
  for (int round = 0; round < options.rounds; ++round) {
    std::this_thread::sleep_for(std::chrono::microseconds(options.gap_us));
    const auto start = std::chrono::steady_clock::now();
    Pass(wake[1], 1);
    (void)Take(wake[0]);
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  Pass(wake[1], 2);
  (void)Take(wake[0]);
  for (auto& thread : ring) thread.join();
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double share) { return samples[static_cast<std::size_t>(share * (samples.size() - 1))]; };
  std::printf("%.0f %.0f\n", at(0.5), at(0.99));
  return 0;
}
