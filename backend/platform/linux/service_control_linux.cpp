/*
 * Runs the program's main function as a systemd service and passes service commands to systemctl.
 * RunService blocks SIGTERM and turns it into a readable descriptor, then starts the main function
 * on its own thread. That thread reports its end through an eventfd, so a single poll can wait for
 * both. Control moves from a start-up wait to an open-ended one, and after a stop signal to a
 * bounded wait for the main function. The two threads share a reference-counted MainRun, which
 * either may release last.
 */
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>

#include "common/panic_logger.h"
#include "common/service_commands.h"
#include "common/shutdown_request.h"
#include "config/config.h"
#include "linux/systemctl_service_manager.h"
#include "linux/systemd_service_control.h"

namespace zelvane::platform {
namespace {

using common::String;

// What the runner and the main function's thread share; it outlives a runner that stopped waiting.
struct MainRun {
  std::stop_source stop;
  // Set by the main function's thread before it signals done_fd; the runner reads it only after
  // joining that thread.
  common::Error error;
  int done_fd = -1;  // an eventfd written once when the main function has returned
  ~MainRun() {
    if (done_fd >= 0) ::close(done_fd);
  }
};

enum class Event { kMainDone, kStopSignal, kTimeout };

// Waits for the main function to end or, when `signal_fd` is given, for the stop signal.
// A negative `timeout` waits without limit.
Event WaitForEvent(int done_fd, int signal_fd, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so an interrupted poll waits only for the rest: with 2000 ms given
  // and EINTR after 500, the next round waits 1500.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int wait_ms = -1;
    if (timeout.count() >= 0) {
      // Rounded up, because 0.4 ms left would otherwise become 0 and end the wait early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    pollfd fds[2] = {{done_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    const int ready = ::poll(fds, signal_fd >= 0 ? 2 : 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Event::kTimeout;
    // Checked before the signal, so a main function that has already ended wins when both are
    // ready. The eventfd is never read and stays readable for later waits.
    if (fds[0].revents != 0) return Event::kMainDone;
    if (signal_fd >= 0 && fds[1].revents != 0) {
      signalfd_siginfo info;
      // Reading takes the pending SIGTERM off the queue; left there, it would be delivered once
      // RunService restores the signal mask.
      if (::read(signal_fd, &info, sizeof info) < 0 && errno == EINTR) continue;
      return Event::kStopSignal;
    }
  }
}

void Notify(const common::LoggerPtr& log, const char* state) {
  // The 0 keeps NOTIFY_SOCKET in the environment for later calls. Without that variable sd_notify
  // returns 0, so only real failures, given as negative errno values, are logged.
  if (const int result = sd_notify(0, state); result < 0) {
    log->Warn("Failed to notify service manager", String("state", state), String("error", std::strerror(-result)));
  }
}

}  // namespace

bool RunningUnderSystemd(const std::function<const char*(const char*)>& getenv) {
  const char* invocation = getenv("INVOCATION_ID");
  const char* notify_socket = getenv("NOTIFY_SOCKET");
  // Both variables must be set and non-empty.
  return invocation != nullptr && *invocation != '\0' && notify_socket != nullptr && *notify_socket != '\0';
}

SystemdServiceControl::SystemdServiceControl() : SystemdServiceControl(Options{}) {}

SystemdServiceControl::SystemdServiceControl(Options options) : options_(std::move(options)) {
  if (!options_.log) options_.log = common::Logger::Default();
}

common::Error SystemdServiceControl::HandleServiceCommand(std::string_view command,
                                                          const std::vector<std::string>& args) {
  SystemctlServiceManager manager;
  const ShutdownEndpoint endpoint{.port = static_cast<std::uint16_t>(config::AppConfig().api.port)};
  ServiceCommands commands(
      manager, std::cout, [](std::chrono::seconds duration) { std::this_thread::sleep_for(duration); },
      [endpoint] { return PostShutdownRequest(endpoint, std::chrono::seconds(5)); });
  return commands.Handle(command, args);
}

std::string SystemdServiceControl::ServiceUsage() const {
  return ServiceUsageText("zelvane-service", "/etc/zelvane/config.yaml");
}

bool SystemdServiceControl::IsRunningAsService() {
  return RunningUnderSystemd([](const char* name) { return std::getenv(name); });
}

common::Error SystemdServiceControl::RunService(const ServiceMain& main) {
  const common::LoggerPtr& log = options_.log;

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigset_t previous_mask;
  // Must come before the thread is started: it inherits this mask, and a thread with SIGTERM
  // unblocked could take the signal, whose default action ends the process.
  if (const int error = pthread_sigmask(SIG_BLOCK, &stop_signals, &previous_mask); error != 0) {
    return common::MakeError(std::string("failed to block the stop signal: ") + std::strerror(error));
  }
  struct RestoreMask {
    sigset_t mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore_mask{previous_mask};

  const int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (signal_fd < 0) return common::MakeError(std::string("failed to watch the stop signal: ") + std::strerror(errno));
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } close_signal_fd{signal_fd};

  auto run = std::make_shared<MainRun>();
  run->done_fd = ::eventfd(0, EFD_CLOEXEC);
  if (run->done_fd < 0) return common::MakeError(std::string("failed to create eventfd: ") + std::strerror(errno));

  // Everything is captured by value, since the thread may be detached and run on after this call's
  // references are gone.
  std::thread main_thread([run, main, log] {
    try {
      run->error = main(run->stop.get_token());
      if (run->error) log->TraceError(run->error, "Service main function error");
    } catch (...) {
      // An exception leaving a thread's function would call std::terminate.
      log->Error("Service main function panic", String("panic", common::DescribeException(std::current_exception())));
    }
    // Reached after a normal return and after an exception alike; without it the runner would not
    // learn of the end.
    const std::uint64_t one = 1;
    (void)!::write(run->done_fd, &one, sizeof one);
  });

  // A main function that ends, or a stop signal that comes, within ready_delay skips READY=1.
  Event event = WaitForEvent(run->done_fd, signal_fd, options_.ready_delay);
  if (event == Event::kTimeout) {
    Notify(log, "READY=1");
    log->Info("Service started successfully");
    event = WaitForEvent(run->done_fd, signal_fd, std::chrono::milliseconds(-1));
  }
  if (event == Event::kMainDone) {
    log->Info("Main function stopped, stopping service");
    main_thread.join();
    return run->error;
  }

  log->Info("Received stop/shutdown signal from service manager");
  Notify(log, "STOPPING=1");
  run->stop.request_stop();
  if (WaitForEvent(run->done_fd, -1, options_.stop_wait) == Event::kMainDone) {
    log->Info("Main function stopped gracefully");
    main_thread.join();
    return run->error;
  }
  log->Warn("Main function stop timeout");
  // The process ends after this returns; the main function's thread holds its own share of `run`.
  main_thread.detach();
  // run->error is not read here, as the detached thread may still be writing it.
  return common::Error();
}

std::unique_ptr<ServiceControl> NewServiceControl() { return std::make_unique<SystemdServiceControl>(); }

}  // namespace zelvane::platform
