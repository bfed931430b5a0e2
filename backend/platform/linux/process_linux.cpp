#include "platform/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/lock_file.h"

namespace zelvane::platform {

common::Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return common::MakeError("readlink /proc/self/exe: " + ec.message());
  return path;
}

std::filesystem::path StateDirectory() {
  const auto executable = ExecutablePath();
  return executable ? executable->parent_path() / "state" : std::filesystem::path("/var/lib/zelvane-service/state");
}

namespace {

class FlockHostStateLock final : public HostStateLock {
 public:
  explicit FlockHostStateLock(int fd) : fd_(fd) {}
  ~FlockHostStateLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

common::Result<std::unique_ptr<HostStateLock>> LockHostState() {
  const auto lock_file = InstanceLockFile();
  if (!lock_file) return lock_file.GetError();
  const std::filesystem::path& file = *lock_file;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return common::MakeError("failed to open " + file.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int cause = errno;
    ::close(fd);
    if (cause == EWOULDBLOCK) return common::MakeError("another instance is running (" + file.string() + ")");
    return common::MakeError("failed to lock " + file.string() + ": " + std::strerror(cause));
  }
  return std::unique_ptr<HostStateLock>(std::make_unique<FlockHostStateLock>(fd));
}

std::optional<common::FileOwnership> FileOwner(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return common::FileOwnership{.user = std::to_string(info.st_uid), .system = info.st_uid == 0};
}

}  // namespace zelvane::platform
