#pragma once

#include <span>
#include <string>

#include "platform/service_control.h"

namespace zelvane::app {

// The process's flow: working directory, options, then a one-shot command or the long run (as a
// plain program or under the service manager). `argv` includes the program path as invoked.
// Returns the exit code: 0 success, 1 failure, 2 bad options.
int RunEntry(std::span<const std::string> argv, platform::ServiceControl& service);

}  // namespace zelvane::app
