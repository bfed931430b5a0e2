// Resume detection on Linux. Primary: logind's PrepareForSleep(false) on the system bus, taken
// only from the connection that owns org.freedesktop.login1 (any client of the bus may send a
// signal of that name). Fall-back, always on: the gap between CLOCK_BOOTTIME and CLOCK_MONOTONIC,
// which grows by the time slept; it covers a host without logind or without a system bus. A sleep
// that logind announced is left to logind's own resume signal, so one resume is reported once.

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "common/clock_gap_detector.h"
#include "platform/resume_watcher.h"

namespace zelvane::platform {
namespace {

using common::Any;
using common::String;
using namespace std::chrono_literals;

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr auto kPollInterval = 2s;
// Far above the drift of the two clocks between two samples, far below any real sleep.
constexpr auto kJumpThreshold = 5s;

std::chrono::nanoseconds ClockGap() {
  timespec boot{};
  timespec monotonic{};
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
  return std::chrono::seconds(boot.tv_sec - monotonic.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec - monotonic.tv_nsec);
}

class LinuxResumeWatcher final : public ResumeWatcher {
 public:
  explicit LinuxResumeWatcher(common::LoggerPtr log) : log_(std::move(log)) {}
  ~LinuxResumeWatcher() override { Stop(); }

  common::Error Start(OnResume on_resume) override {
    on_resume_ = std::move(on_resume);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return common::MakeError(std::string("resume watcher: eventfd: ") + std::strerror(errno));
    openBus();
    gap_.Observe(ClockGap());
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return common::Error();
  }

  void Stop() override {
    if (thread_.joinable()) {
      thread_.request_stop();
      const std::uint64_t one = 1;
      (void)!::write(wake_fd_, &one, sizeof one);
      thread_.join();
    }
    closeBus();
    if (wake_fd_ >= 0) ::close(wake_fd_);
    wake_fd_ = -1;
  }

 private:
  // Subscribes to logind's signal and to changes of the name's owner, then learns the owner (in
  // this order, so a change between the two is not missed).
  void openBus() {
    int result = sd_bus_open_system(&bus_);
    if (result >= 0) {
      // No sender in the rule: the check against the name's owner is ours, whatever the bus filters.
      result = sd_bus_match_signal(bus_, nullptr, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   "PrepareForSleep", &LinuxResumeWatcher::onPrepareForSleep, this);
    }
    if (result >= 0) {
      result = sd_bus_add_match(bus_, nullptr,
                                "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.login1'",
                                &LinuxResumeWatcher::onOwnerChanged, this);
    }
    if (result < 0) {
      log_->Warn("System bus unavailable, resume is detected from the clocks alone",
                 String("error", std::strerror(-result)));
      closeBus();
      return;
    }
    sd_bus_message* reply = nullptr;
    sd_bus_error failure{};
    if (sd_bus_call_method(bus_, kBusDaemon, "/org/freedesktop/DBus", kBusDaemon, "GetNameOwner", &failure, &reply, "s",
                           kLogind) >= 0) {
      const char* owner = nullptr;
      if (sd_bus_message_read(reply, "s", &owner) >= 0 && owner != nullptr) owner_ = owner;
    }
    sd_bus_error_free(&failure);
    sd_bus_message_unref(reply);
    log_->Info("Resume watcher subscribed to logind's sleep signal", String("logind_owner", owner_));
  }

  void closeBus() {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    owner_.clear();
    sleep_announced_ = false;
  }

  static int onOwnerChanged(sd_bus_message* message, void* self_pointer, sd_bus_error*) {
    auto* self = static_cast<LinuxResumeWatcher*>(self_pointer);
    const char* sender = sd_bus_message_get_sender(message);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sender == nullptr || std::strcmp(sender, kBusDaemon) != 0) return 0;
    if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0 || std::strcmp(name, kLogind) != 0) {
      return 0;
    }
    self->owner_ = new_owner;
    self->sleep_announced_ = false;
    self->log_->Info("Owner of logind's bus name changed", String("logind_owner", self->owner_));
    return 0;
  }

  static int onPrepareForSleep(sd_bus_message* message, void* self_pointer, sd_bus_error*) {
    auto* self = static_cast<LinuxResumeWatcher*>(self_pointer);
    const char* sender = sd_bus_message_get_sender(message);
    if (sender == nullptr || self->owner_.empty() || self->owner_ != sender) {
      self->log_->Warn("Ignored a sleep signal from a connection that is not logind",
                       String("sender", sender != nullptr ? sender : ""), String("logind_owner", self->owner_));
      return 0;
    }
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    if (sleeping != 0) {
      self->sleep_announced_ = true;
      self->log_->Info("System is going to sleep");
      return 0;
    }
    self->sleep_announced_ = false;
    self->gap_.Observe(ClockGap());  // the sleep is reported here, not again by the clocks
    self->resumed("logind");
    return 0;
  }

  void resumed(std::string_view source) {
    log_->Info("System resumed from sleep", String("source", std::string(source)));
    if (on_resume_) on_resume_(source);
  }

  void run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      if (bus_ != nullptr) {
        int result = 0;
        while ((result = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (result < 0) {
          log_->Warn("System bus connection lost, resume is detected from the clocks alone",
                     String("error", std::strerror(-result)));
          closeBus();
        }
      }
      if (gap_.Observe(ClockGap()) && !sleep_announced_) resumed("clock");

      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}};
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kPollInterval);
      if (bus_ != nullptr) {
        fds[1].fd = sd_bus_get_fd(bus_);
        fds[1].events = static_cast<short>(sd_bus_get_events(bus_));
        std::uint64_t bus_timeout = 0;  // an absolute CLOCK_MONOTONIC time in microseconds, or UINT64_MAX
        if (sd_bus_get_timeout(bus_, &bus_timeout) > 0 && bus_timeout != UINT64_MAX) {
          timespec now{};
          ::clock_gettime(CLOCK_MONOTONIC, &now);
          const auto now_us = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
          const auto left = std::chrono::milliseconds(bus_timeout > now_us ? (bus_timeout - now_us + 999) / 1000 : 0);
          wait = std::min(wait, left);
        }
      }
      ::poll(fds, bus_ != nullptr ? 2 : 1, static_cast<int>(wait.count()));
    }
  }

  common::LoggerPtr log_;
  OnResume on_resume_;
  int wake_fd_ = -1;
  // The watcher's thread alone uses these once it runs.
  sd_bus* bus_ = nullptr;
  std::string owner_;  // the unique name that owns org.freedesktop.login1, or empty
  bool sleep_announced_ = false;
  common::ClockGapDetector gap_{kJumpThreshold};
  std::jthread thread_;
};

}  // namespace

std::unique_ptr<ResumeWatcher> NewResumeWatcher(common::LoggerPtr log) {
  return std::make_unique<LinuxResumeWatcher>(std::move(log));
}

}  // namespace zelvane::platform
