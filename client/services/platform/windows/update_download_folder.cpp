/*
 * Fixes the folder's path once in the constructor, then creates and restricts the folder or
 * measures free space on request. An empty path_ means no temporary folder was found: Prepare then
 * fails and AvailableSpace returns 0. Neither call changes the object, so space can be asked for
 * before the folder is made.
 */
#include "services/platform/windows/update_download_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "windows/security_identity.h"
#include "windows/windows_error.h"

namespace zelvane::client::windows {
namespace {

namespace win = platform::windows;

std::wstring TemporaryFolder() {
  std::wstring folder(MAX_PATH + 1, L'\0');
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  // 0 means failure, and a length above the buffer's size is the size that would have been needed;
  // both give an empty path.
  if (length == 0 || length > folder.size()) return {};
  folder.resize(length);
  return folder;
}

// The SID in text form, taken from this process's own token, ready to be placed in the access list
// string that Prepare builds.
std::optional<std::string> CurrentUserSid() {
  const auto token = win::ProcessToken::Open(::GetCurrentProcessId());
  if (!token) return std::nullopt;
  auto user = token->User();
  if (!user || user->empty()) return std::nullopt;
  return *user;
}

}  // namespace

UpdateDownloadFolder::UpdateDownloadFolder(const std::string& temporary_folder) {
  std::wstring base = temporary_folder.empty() ? TemporaryFolder() : win::ToWide(temporary_folder);
  if (base.empty()) return;
  if (base.back() != L'\\' && base.back() != L'/') base.push_back(L'\\');
  path_ = win::ToUtf8(base + L"updates");
}

common::Error UpdateDownloadFolder::Prepare() const {
  if (path_.empty()) return common::MakeError("the system names no temporary folder");
  const std::filesystem::path folder(win::ToWide(path_));
  std::error_code error;
  // A folder that already exists is no error, so Prepare can be repeated; each run sets the access
  // list again.
  std::filesystem::create_directories(folder, error);
  if (error) return common::MakeError("cannot create " + path_ + ": " + error.message());

  const std::optional<std::string> user = CurrentUserSid();
  if (!user) return common::MakeError("cannot make " + path_ + " private: the current user is unknown");
  // Full control for the user, to the folder and all it will hold; nothing inherited from above.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + win::ToWide(*user) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return common::WrapError("cannot make " + path_ + " private", win::LastWindowsError());
  }
  BOOL present = FALSE, defaulted = FALSE;
  // dacl will point into descriptor's memory, so descriptor may be freed only after
  // SetNamedSecurityInfoW has used it.
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring name = folder.native();
  // The protected flag keeps the parent folder's entries from being inherited. The call returns
  // its error code directly, so freeing the descriptor before checking the result loses nothing.
  const DWORD result = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  if (result != ERROR_SUCCESS) return common::WrapError("cannot make " + path_ + " private", win::WindowsError(result));
  return {};
}

std::uint64_t UpdateDownloadFolder::AvailableSpace() const {
  if (path_.empty()) return 0;
  std::filesystem::path existing(win::ToWide(path_));
  std::error_code error;
  while (!std::filesystem::exists(existing, error) && existing.has_relative_path()) existing = existing.parent_path();
  ULARGE_INTEGER available{};
  // The first output is the space available to the calling user, which a disk quota can make
  // smaller than the volume's free space.
  if (!::GetDiskFreeSpaceExW(existing.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

}  // namespace zelvane::client::windows
