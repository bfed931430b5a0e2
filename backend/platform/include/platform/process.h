#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/error.h"
#include "common/user_id.h"

namespace zelvane::platform {

// The absolute path of the running executable, symbolic links resolved.
common::Result<std::filesystem::path> ExecutablePath();

// Where the backend keeps what it must put back after a crash (the resolver backup): "state"
// beside the executable.
std::filesystem::path StateDirectory();

// Held by the one process that manages the host's network from this installation. Released when
// destroyed or when the process ends, however it ends.
class HostStateLock {
 public:
  virtual ~HostStateLock() = default;
};
// Fails with "another instance is running (<lock file>)" while another process holds it, so that a
// second start cannot restore or change what the running one set up.
common::Result<std::unique_ptr<HostStateLock>> LockHostState();

// The owner of `path` itself (a symbolic link is not followed), or none when it cannot be read.
// Used to refuse files that another local user could have planted.
std::optional<common::FileOwnership> FileOwner(const std::filesystem::path& path);

}  // namespace zelvane::platform
