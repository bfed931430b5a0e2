/*
 * Checks a file's signature and, if the system accepts it, starts the file silently. Both public
 * functions first open it as a HeldFile, and the check works on that same handle rather than on a
 * second opening of the path. A refusal comes back as the error, and nothing is started then.
 */
#include "services/platform/windows/installer_launch.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <filesystem>

#include "windows/windows_error.h"

namespace zelvane::client::windows {
namespace {

namespace win = platform::windows;

// The file open for reading: others may read and run it, not change, rename or delete it.
class HeldFile {
 public:
  explicit HeldFile(const std::wstring& path)
      : handle_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() {
    // A failed open leaves INVALID_HANDLE_VALUE, which VerifyHeld reports and which must not be
    // closed.
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

common::Error VerifyHeld(const std::string& path, const std::wstring& wide, const HeldFile& file) {
  if (file.get() == INVALID_HANDLE_VALUE) return common::WrapError("cannot open " + path, win::LastWindowsError());
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = wide.c_str();
  file_info.hFile = file.get();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE in the window's place says that there is no user to ask.
  const LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // The verify call leaves state behind in `data`, which the second call frees; it has to run
  // whether the check passed or not, and `status` keeps the first call's answer.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (status != ERROR_SUCCESS) {
    return common::WrapError(path + " is not signed by a trusted publisher",
                             win::WindowsError(static_cast<DWORD>(status)));
  }
  return {};
}

}  // namespace

common::Error InstallerLaunch::Verify(const std::string& path) {
  const std::wstring wide = win::ToWide(path);
  const HeldFile file(wide);
  return VerifyHeld(path, wide, file);
}

common::Result<ProcessHandle> InstallerLaunch::LaunchVerified(const std::string& path) {
  const std::wstring wide = win::ToWide(path);
  // Declared before the check and destroyed only after Start has returned, so the hold spans both
  // steps.
  const HeldFile file(wide);
  if (common::Error refused = VerifyHeld(path, wide, file)) return refused;
  const std::string folder = win::ToUtf8(std::filesystem::path(wide).parent_path().native());
  return ProcessHandle::Start(path, {"/S"}, folder);
}

}  // namespace zelvane::client::windows
