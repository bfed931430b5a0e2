#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "common/logger.h"
#include "platform/service_control.h"

namespace zelvane::platform::windows {

// How long the service waits at its steps.
struct ServiceTiming {
  std::chrono::milliseconds start_delay{2000};  // before reporting Running
  std::chrono::milliseconds stop_wait{30000};   // for the main function after a stop request
  std::chrono::milliseconds interrogate_gap{100};
};

// The backend's main function under the service control manager: runs it on a thread of its own,
// reports the service's states and follows the manager's control requests (stop, shutdown, pause,
// continue, interrogate) until the main function ends or is stopped. The manager sees exit code 0
// on every path; the main function's own failures are logged.
class ServiceExecution {
 public:
  // Sends one status to the manager: the state and the controls it accepts in it.
  using ReportStatus = std::function<void(DWORD state, DWORD accepted_controls)>;
  using Timing = ServiceTiming;

  ServiceExecution(common::LoggerPtr log, platform::ServiceControl::ServiceMain main, ReportStatus report,
                   Timing timing = {});

  // Returns when the main function has ended, or after a stop request once it has ended or the
  // stop wait is over (its thread is then left to the process's end).
  void Execute();
  // A control request from the manager; any thread.
  void Control(DWORD code);

  // Power events too: the control handler passes a resume to the resume watchers itself.
  static constexpr DWORD kAcceptedControls =
      SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_POWEREVENT;

 private:
  void Report(DWORD state, DWORD accepted = kAcceptedControls);

  // What Execute, Control and the main function's thread share. The thread holds it too, as it
  // may outlive this object when the main function ignores the stop request.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<DWORD> controls;
    bool main_done = false;
    std::stop_source stop;
  };

  common::LoggerPtr log_;
  platform::ServiceControl::ServiceMain main_;
  ReportStatus report_;
  Timing timing_;
  DWORD current_state_ = SERVICE_STOPPED;
  DWORD current_accepted_ = 0;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace zelvane::platform::windows
