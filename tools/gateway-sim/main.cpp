// zelvane-gateway: a tunnel gateway for labs, tests and the demo. One thread, one poll loop over the
// UDP socket, the TUN device and the control socket; see gateway_engine.h for the protocol side.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "common/logger.h"
#include "gateway_io.h"
#include "gateway_options.h"

namespace {

using namespace zelvane;
using namespace zelvane::gateway;

std::atomic<bool> g_stop{false};
void OnStopSignal(int) { g_stop = true; }

// Answers one control connection: one command line in, one reply line out.
void ServeControl(int listener, GatewayEngine& engine) {
  FileDescriptor client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!client) return;
  timeval timeout{1, 0};
  setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string line;
  char c;
  while (line.size() < 4096 && ::read(client.Get(), &c, 1) == 1 && c != '\n') line += c;
  auto command = ParseFaultCommand(line);
  const std::string reply = (command ? engine.Apply(*command) : "error: " + command.GetError().Text()) + "\n";
  (void)::write(client.Get(), reply.data(), reply.size());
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

  auto udp = OpenUdpSocket(options.listen);
  if (!udp) {
    std::fprintf(stderr, "zelvane-gateway: %s\n", udp.GetError().Text().c_str());
    return 1;
  }
  FileDescriptor tun;
  if (!options.tun.empty()) {
    const AddressPool& pool = *options.settings.pool;
    auto opened = OpenTun(options.tun, pool.Gateway(), pool.Netmask(), options.settings.mtu);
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

  BatchOutput output(udp->Get(), tun.Get());
  const common::Clock& clock = common::SystemClock();
  GatewayEngine engine(options.settings, options.users, gateway_log, clock, output);
  gateway_log->Info("Gateway listening", common::String("listen", options.listen), common::String("tun", options.tun),
                    common::String("pool", FormatAddress(options.settings.pool->Gateway())),
                    common::Any("accounts", options.users.Size()));

  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  std::vector<pollfd> fds = {{udp->Get(), POLLIN, 0}};
  if (tun) fds.push_back({tun.Get(), POLLIN, 0});
  if (control) fds.push_back({control.Get(), POLLIN, 0});
  while (!g_stop) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(engine.NextDeadline() - clock.Now());
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(0, wait.count())));
    if (ready < 0 && errno != EINTR) break;
    for (const pollfd& fd : fds) {
      if ((fd.revents & POLLIN) == 0) continue;
      if (fd.fd == udp->Get()) {
        while (ReceiveBatch(udp->Get(), engine) > 0) output.Flush();
      } else if (fd.fd == tun.Get()) {
        while (ReadTunBatch(tun.Get(), engine) > 0) output.Flush();
      } else {
        ServeControl(control.Get(), engine);
      }
    }
    engine.OnTick();
    output.Flush();
  }
  engine.Apply(command::CloseAll{});
  output.Flush();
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
