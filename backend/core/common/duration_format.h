#pragma once

#include <chrono>
#include <string>

namespace zelvane::common {

// A duration as text in the usual short form: "0s", "250ms", "1.5s", "2m30s", "1h0m0s", "3µs".
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace zelvane::common
