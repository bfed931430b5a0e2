#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "common/logger.h"

namespace zelvane::app {

// Waits for the first of: an interrupt or terminate signal, or the cancellation of the run's stop
// token. Subscribes on construction and stays subscribed while it lives, so a second signal during
// the shutdown that follows is swallowed rather than killing the process halfway. On Windows the
// signals are the console's events and the session's end: Ctrl+C and Ctrl+Break interrupt;
// closing the console, logging off and shutting the system down terminate (the last two also as
// window messages, which a program without a console gets instead), and their handler holds the
// process (the system ends it when the handler returns) until this object is destroyed, after
// the shutdown.
class ShutdownSignal {
 public:
  ShutdownSignal();
  ~ShutdownSignal();

  // Blocks until a stop request; logs it and returns the reason: "signal: interrupt",
  // "signal: terminated" or "service context cancelled".
  std::string Wait(std::stop_token stop, const common::LoggerPtr& log);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvane::app
