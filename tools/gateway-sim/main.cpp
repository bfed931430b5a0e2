// zelvane-gateway: a tunnel gateway for labs, tests and the demo. Each thread polls its own UDP
// socket and TUN queue and calls the one engine under its lock, shared for the data of sessions;
// the first also serves the control socket and the engine's timers. See gateway_engine.h for the
// protocol side.

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "gateway_io.h"
#include "gateway_options.h"

namespace {

using namespace zelvane;
using namespace zelvane::gateway;

// Set by the signal handler and read by the serving loops, hence atomic. The handler does nothing
// else, as little is allowed inside one.
std::atomic<bool> g_stop{false};
void OnStopSignal(int) { g_stop = true; }

// Answers one control connection: one command line in, one reply line out.
void ServeControl(int listener, GatewayEngine& engine, EngineLock& engine_lock) {
  // The accepted socket blocks even though its listener may not, and it is closed on each way out
  // of this function.
  FileDescriptor client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!client) return;
  timeval timeout{1, 0};
  // Limits each read to one second. The first thread runs this function, so its traffic and the
  // engine's timers wait while a client is slow to send.
  setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // The line ends at a newline, at 4096 bytes, at the end of the stream or when a read times out.
  // Whatever has arrived by then is parsed as the command.
  std::string line;
  char c;
  while (line.size() < 4096 && ::read(client.Get(), &c, 1) == 1 && c != '\n') line += c;
  auto command = ParseFaultCommand(line);
  std::string reply;
  if (command) {
    // The lock is held alone just for Apply. Parsing comes before it and the write after it, so a
    // slow client doesn't hold up the other threads' sessions.
    std::lock_guard lock(engine_lock);
    reply = engine.Apply(*command) + "\n";
  } else {
    // The "error" at the start matters: the control mode in main turns a reply that begins with it
    // into exit code 1.
    reply = "error: " + command.GetError().Text() + "\n";
  }
  (void)::write(client.Get(), reply.data(), reply.size());
}

// What the threads share: the engine, its lock, and a file descriptor that wakes them to stop.
struct Shared {
  GatewayEngine& engine;
  EngineLock& engine_lock;
  // No thread reads this descriptor, so once written it stays readable and a single write wakes
  // all the waiting threads.
  int stop_fd;
};

// One thread's traffic: its UDP socket and TUN queue (-1: none). The first thread also keeps the
// engine's time, serves the control socket (-1: none), and stops on a signal; the others stop when
// stop_fd is readable.
void Serve(bool first, int udp_fd, int tun_fd, int control_fd, const Shared& shared, const common::Clock& clock) {
  // The engine writes through ThreadOutput, which passes calls on to this object, so Use has to
  // come before this thread's first call into the engine.
  BatchOutput output(udp_fd, tun_fd);
  ThreadOutput::Use(&output);
  // The places are fixed: 0 is UDP, 1 is control or stop, and 2 is the TUN if there is one. A
  // control descriptor of -1 can stay in the list because poll skips negative ones.
  std::vector<pollfd> fds = {{udp_fd, POLLIN, 0}, {first ? control_fd : shared.stop_fd, POLLIN, 0}};
  if (tun_fd >= 0) fds.push_back({tun_fd, POLLIN, 0});
  while (!g_stop) {
    int wait_ms = -1;
    if (first) {
      std::lock_guard lock(shared.engine_lock);
      // Rounds up, so that 0.4 ms becomes 1 ms. Rounded down it would be 0, and the loop would
      // spin until the deadline. A deadline already past gives a negative count, which becomes 0
      // below.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(shared.engine.NextDeadline() - clock.Now());
      wait_ms = static_cast<int>(std::max<long>(0, wait.count()));
    }
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    // A signal interrupts poll with EINTR. The loop then goes round and sees g_stop, while other
    // errors end the loop.
    if (ready < 0 && errno != EINTR) break;
    // Reads until the socket has nothing more, flushing after each batch so that answers don't
    // wait for the whole backlog.
    if (fds[0].revents & POLLIN) {
      while (ReceiveBatch(udp_fd, shared.engine, shared.engine_lock) > 0) output.Flush();
    }
    if (fds.size() > 2 && (fds[2].revents & POLLIN)) {
      while (ReadTunBatch(tun_fd, shared.engine, shared.engine_lock) > 0) output.Flush();
    }
    if (fds[1].revents & POLLIN) {
      if (!first) break;
      ServeControl(control_fd, shared.engine, shared.engine_lock);
    }
    // Runs after every wake-up, not just when the deadline has come, so OnTick is also called
    // early.
    if (first) {
      std::lock_guard lock(shared.engine_lock);
      shared.engine.OnTick();
    }
    // Sends what the control command and the tick have queued. The lock is already released, so
    // the system calls don't hold up other threads.
    output.Flush();
  }
  // The other threads are still serving at this point, as RunGateway wakes them after this
  // function returns. What CloseAll queues goes to this thread's output, so the last flush has to
  // follow it.
  if (first) {
    std::lock_guard lock(shared.engine_lock);
    shared.engine.Apply(command::CloseAll{});
  }
  output.Flush();
}

int RunGateway(const GatewayOptions& options) {
  common::LoggerConfig log_config;
  log_config.level = options.log_level;
  log_config.outputs = {options.log_file.empty() ? common::LogOutput{.type = "console"}
                                                 : common::LogOutput{.type = "file", .path = options.log_file}};
  auto log = common::Logger::New(log_config);
  if (!log) {
    std::fprintf(stderr, "zelvane-gateway: %s\n", log.GetError().Text().c_str());
    return 1;
  }
  const common::LoggerPtr gateway_log = (*log)->WithModule("gateway");

  auto udp = OpenUdpSockets(options.listen, options.threads);
  if (!udp) {
    std::fprintf(stderr, "zelvane-gateway: %s\n", udp.GetError().Text().c_str());
    return 1;
  }
  std::vector<FileDescriptor> tun;
  if (!options.tun.empty()) {
    // ParseGatewayOptions sets the pool before it succeeds, so it can be dereferenced here.
    const AddressPool& pool = *options.settings.pool;
    auto opened = OpenTun(options.tun, pool.Gateway(), pool.Netmask(), options.settings.mtu, options.threads);
    if (!opened) {
      std::fprintf(stderr, "zelvane-gateway: %s\n", opened.GetError().Text().c_str());
      return 1;
    }
    tun = std::move(*opened);
  }
  FileDescriptor control;
  if (!options.control.empty()) {
    auto opened = OpenControlSocket(options.control);
    if (!opened) {
      std::fprintf(stderr, "zelvane-gateway: %s\n", opened.GetError().Text().c_str());
      return 1;
    }
    control = std::move(*opened);
  }
  FileDescriptor stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop) {
    std::fprintf(stderr, "zelvane-gateway: failed to create an event: %s\n", std::strerror(errno));
    return 1;
  }

  // The output, the lock and the clock come before the engine that is given them, so the engine is
  // destroyed first.
  ThreadOutput output;
  EngineLock engine_lock;
  const common::Clock& clock = common::SystemClock();
  GatewayEngine engine(options.settings, options.users, gateway_log, clock, output);
  gateway_log->Info("Gateway listening", common::String("listen", options.listen), common::String("tun", options.tun),
                    common::String("pool", FormatAddress(options.settings.pool->Gateway())),
                    common::Any("accounts", options.users.Size()), common::Any("threads", options.threads));

  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // The other threads start with the stop signals blocked, so that they reach the first thread.
  const Shared shared{engine, engine_lock, stop.Get()};
  // Socket i and TUN queue i belong to the same thread. Without a TUN the vector is empty and each
  // thread gets -1.
  const auto tun_fd = [&](std::size_t i) { return tun.empty() ? -1 : tun[i].Get(); };
  sigset_t stop_signals, previous;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
  std::vector<std::thread> threads;
  // Starts at 1 because socket 0 is served by the calling thread below.
  for (std::size_t i = 1; i < udp->size(); ++i) {
    // std::thread copies its arguments, so references need cref. Both objects outlive the threads,
    // which are joined before this function returns.
    threads.emplace_back(Serve, false, (*udp)[i].Get(), tun_fd(i), -1, std::cref(shared), std::cref(clock));
  }
  // A stop signal that arrived while the threads were being started is still pending and is
  // delivered here.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  Serve(true, (*udp)[0].Get(), tun_fd(0), control ? control.Get() : -1, shared, clock);
  // An eventfd takes writes of exactly eight bytes, hence the 64-bit type.
  const std::uint64_t one = 1;
  (void)!::write(stop.Get(), &one, sizeof one);
  // The threads use the engine and the descriptors owned by this function, so they must end before
  // those are destroyed.
  for (std::thread& thread : threads) thread.join();
  if (!options.control.empty()) ::unlink(options.control.c_str());
  gateway_log->Info("Gateway stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(GatewayUsage().c_str(), stdout);
    return 0;
  }
  if (!args.empty() && args[0] == "control") {
    if (args.size() < 3) {
      std::fputs(GatewayUsage().c_str(), stderr);
      return 2;
    }
    std::string line;
    // Joins the words with single spaces, so "a", "b" and "c" are sent as "a b c", the same as one
    // quoted argument "a b c".
    for (std::size_t i = 2; i < args.size(); ++i) line += (i > 2 ? " " : "") + args[i];
    auto reply = SendControlCommand(args[1], line);
    if (!reply) {
      std::fprintf(stderr, "zelvane-gateway: %s\n", reply.GetError().Text().c_str());
      return 1;
    }
    std::printf("%s\n", reply->c_str());
    return reply->starts_with("error") ? 1 : 0;
  }
  auto options = ParseGatewayOptions(args);
  if (!options) {
    std::fprintf(stderr, "zelvane-gateway: %s\n", options.GetError().Text().c_str());
    return 2;
  }
  return RunGateway(*options);
}
