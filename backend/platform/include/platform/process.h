#pragma once

#include <filesystem>

#include "common/error.h"

namespace zelvane::platform {

// The absolute path of the running executable, symbolic links resolved.
common::Result<std::filesystem::path> ExecutablePath();

}  // namespace zelvane::platform
