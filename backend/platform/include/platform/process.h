#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/error.h"

namespace zelvane::platform {

// The absolute path of the running executable, symbolic links resolved.
common::Result<std::filesystem::path> ExecutablePath();

// The user id owning `path` itself (a symbolic link is not followed), or none when it cannot be
// read. Used to refuse files that another local user could have planted.
std::optional<std::uint32_t> FileOwner(const std::filesystem::path& path);

}  // namespace zelvane::platform
