#include "platform/process.h"

#include <sys/stat.h>

#include <system_error>

namespace zelvane::platform {

common::Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return common::MakeError("readlink /proc/self/exe: " + ec.message());
  return path;
}

std::optional<std::uint32_t> FileOwner(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(info.st_uid);
}

}  // namespace zelvane::platform
