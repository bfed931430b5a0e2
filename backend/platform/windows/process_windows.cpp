// The process's own facts on Windows: its executable, its state folder, the single-instance lock
// and its memory and thread figures.

#include <windows.h>
#include <aclapi.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <system_error>

#include "common/lock_file.h"
#include "platform/process.h"
#include "platform/process_stats.h"
#include "windows/security_identity.h"
#include "windows/windows_error.h"

namespace zelvane::platform {

common::Result<std::filesystem::path> ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return common::WrapError("failed to get executable path", windows::LastWindowsError());
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return common::MakeError("failed to resolve executable path: " + ec.message());
  return resolved;
}

std::filesystem::path StateDirectory() {
  const auto executable = ExecutablePath();
  return executable ? executable->parent_path() / "state" : std::filesystem::path("C:\\ProgramData\\Zelvane\\state");
}

namespace {

class FileHostStateLock final : public HostStateLock {
 public:
  explicit FileHostStateLock(HANDLE file) : file_(file) {}
  ~FileHostStateLock() override { ::CloseHandle(file_); }

 private:
  HANDLE file_;
};

}  // namespace

// The lock is the lock file held open with no sharing: a second open fails while this process
// lives, and the system closes it however the process ends.
common::Result<std::unique_ptr<HostStateLock>> LockHostState() {
  const auto lock_file = InstanceLockFile();
  if (!lock_file) return lock_file.GetError();
  const std::filesystem::path& file = *lock_file;
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return common::MakeError("another instance is running (" + file.string() + ")");
    return common::WrapError("failed to lock " + file.string(), windows::WindowsError(error));
  }
  return std::unique_ptr<HostStateLock>(std::make_unique<FileHostStateLock>(handle));
}

// The commit charge is the private memory the process itself committed; the working set is all it
// has resident. Threads are counted in a snapshot of the system's threads.
std::optional<common::ProcessSample> SampleProcess() {
  PROCESS_MEMORY_COUNTERS memory{};
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory)) return std::nullopt;
  common::ProcessSample sample;
  sample.memory_used = sample.heap_used = memory.PagefileUsage;
  sample.memory_total = sample.heap_total = memory.WorkingSetSize;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    std::uint64_t threads = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == self) ++threads;
    }
    ::CloseHandle(snapshot);
    if (threads > 0) sample.threads = threads;
  }
  return sample;
}

// The owner of the entry itself. A reparse point (a symbolic link, a junction) has no owner here:
// the file it leads to is another's, and mingw's std::filesystem cannot tell a link from its
// target, so the caller's own type check would let it through. Files an elevated administrator
// creates are owned by the Administrators group, those of the system by SYSTEM; both count as the
// system's.
std::optional<common::FileOwnership> FileOwner(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(file);
    return std::nullopt;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                         nullptr, &descriptor);
  ::CloseHandle(file);
  if (result != ERROR_SUCCESS) return std::nullopt;
  common::FileOwnership ownership{.user = windows::SidText(owner),
                                  .system = ::IsWellKnownSid(owner, WinLocalSystemSid) ||
                                            ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid)};
  ::LocalFree(descriptor);
  if (ownership.user.empty()) return std::nullopt;
  return ownership;
}

}  // namespace zelvane::platform
