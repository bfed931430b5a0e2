#pragma once

#include <optional>

#include "common/performance_monitor.h"

namespace zelvane::platform {

// The running process's memory and thread figures, for the performance monitor; nothing when the
// host cannot tell.
std::optional<common::ProcessSample> SampleProcess();

}  // namespace zelvane::platform
