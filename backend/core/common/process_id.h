#pragma once

#include <cstdint>

namespace zelvane::common {

// The id of the running process.
std::int64_t CurrentProcessId();

}  // namespace zelvane::common
