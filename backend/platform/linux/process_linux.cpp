#include "platform/process.h"

#include <system_error>

namespace zelvane::platform {

common::Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return common::MakeError("readlink /proc/self/exe: " + ec.message());
  return path;
}

}  // namespace zelvane::platform
