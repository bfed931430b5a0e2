#include "common/lock_file.h"

#include <system_error>

#include "platform/process.h"

namespace zelvane::platform {

common::Result<std::filesystem::path> InstanceLockFile() {
  const std::filesystem::path directory = StateDirectory();
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return common::MakeError("failed to create " + directory.string() + ": " + ec.message());
  return directory / "instance.lock";
}

}  // namespace zelvane::platform
