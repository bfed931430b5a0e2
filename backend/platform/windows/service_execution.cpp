#include "windows/service_execution.h"

#include <thread>

#include "common/panic_logger.h"

namespace zelvane::platform::windows {
namespace {

using common::Any;
using common::String;

}  // namespace

ServiceExecution::ServiceExecution(common::LoggerPtr log, platform::ServiceControl::ServiceMain main, ReportStatus report,
                                   Timing timing)
    : log_(std::move(log)), main_(std::move(main)), report_(std::move(report)), timing_(timing) {}

void ServiceExecution::Report(DWORD state, DWORD accepted) {
  current_state_ = state;
  current_accepted_ = accepted;
  report_(state, accepted);
}

void ServiceExecution::Control(DWORD code) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->controls.push_back(code);
  }
  shared_->changed.notify_all();
}

void ServiceExecution::Execute() {
  Report(SERVICE_START_PENDING, 0);
  std::thread main_thread([shared = shared_, main = main_, log = log_] {
    try {
      if (common::Error error = main(shared->stop.get_token())) log->TraceError(error, "Service main function error");
    } catch (...) {
      log->Error("Service main function panic", String("panic", common::DescribeException(std::current_exception())));
    }
    {
      std::lock_guard lock(shared->mutex);
      shared->main_done = true;
    }
    shared->changed.notify_all();
  });
  // Waits at most `limit` until the main function has ended or, when `control` is given, a
  // control request has come (taken into `control`).
  enum class Woke { kMainDone, kControl, kTimeout };
  const auto wait = [this](std::chrono::milliseconds limit, DWORD* control) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, limit, [&] { return shared_->main_done || (control != nullptr && !shared_->controls.empty()); });
    if (shared_->main_done) return Woke::kMainDone;
    if (control == nullptr || shared_->controls.empty()) return Woke::kTimeout;
    *control = shared_->controls.front();
    shared_->controls.pop_front();
    return Woke::kControl;
  };
  const auto finish = [&](bool main_ended) {
    if (main_ended) {
      main_thread.join();
    } else {
      main_thread.detach();  // the process ends after the service has stopped
    }
  };

  wait(timing_.start_delay, nullptr);
  Report(SERVICE_RUNNING);
  log_->Info("Windows service started successfully");

  while (true) {
    DWORD control = 0;
    const Woke woke = wait(std::chrono::hours(1), &control);
    if (woke == Woke::kMainDone) {
      log_->Info("Main function stopped, stopping service");
      finish(true);
      return;
    }
    if (woke == Woke::kTimeout) continue;
    switch (control) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN: {
        log_->Info("Received stop/shutdown signal from SCM");
        Report(SERVICE_STOP_PENDING, 0);
        shared_->stop.request_stop();
        const bool ended = wait(timing_.stop_wait, nullptr) == Woke::kMainDone;
        if (ended) {
          log_->Info("Main function stopped gracefully");
        } else {
          log_->Warn("Main function stop timeout");
        }
        finish(ended);
        return;
      }
      case SERVICE_CONTROL_PAUSE:
        log_->Info("Received pause signal from SCM");
        Report(SERVICE_PAUSE_PENDING);
        Report(SERVICE_PAUSED);
        break;
      case SERVICE_CONTROL_CONTINUE:
        log_->Info("Received continue signal from SCM");
        Report(SERVICE_CONTINUE_PENDING);
        Report(SERVICE_RUNNING);
        break;
      case SERVICE_CONTROL_INTERROGATE:
        Report(current_state_, current_accepted_);
        std::this_thread::sleep_for(timing_.interrogate_gap);
        Report(current_state_, current_accepted_);
        break;
      default:
        log_->Warn("Unexpected service command", Any("command", static_cast<std::uint32_t>(control)));
        break;
    }
  }
}

}  // namespace zelvane::platform::windows
