#pragma once

#include <filesystem>

#include "common/error.h"

namespace zelvane::platform {

// The single-instance lock file, "instance.lock" in the state folder, which is made when missing.
common::Result<std::filesystem::path> InstanceLockFile();

}  // namespace zelvane::platform
