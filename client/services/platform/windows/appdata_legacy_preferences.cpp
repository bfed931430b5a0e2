/*
 * Finds the older preferences file under the roaming folder and reads its bytes whole, without
 * interpreting them. The folder comes from the environment as UTF-16, is turned into UTF-8,
 * checked for being absolute and given the fixed tail; the reader converts the path back to UTF-16
 * to open it. A missing file is an ordinary result, while other failures come back as the system's
 * error.
 */
#include "services/platform/windows/appdata_legacy_preferences.h"

#include <windows.h>

#include "services/platform/windows/owned_handle.h"
#include "windows/windows_error.h"

namespace zelvane::client::windows {
namespace {

namespace win = platform::windows;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\..." or "\\server\share...".
bool IsAbsolute(std::string_view path) {
  // "C:prefs" does not pass, since it depends on the drive's current folder.
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && IsSeparator(path[2]);
  const bool share = path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]);
  return drive || share;
}

}  // namespace

std::string AppDataFolder() {
  const DWORD size = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  // `size` counts the terminator, while the length of a successful read does not, so a good read
  // has length < size. For a value that grew between the two calls the size it needs comes back,
  // and it is given up.
  const DWORD length = ::GetEnvironmentVariableW(L"APPDATA", value.data(), size);
  if (length == 0 || length >= size) return {};
  value.resize(length);
  return win::ToUtf8(value);
}

std::string LegacyPreferencesFile(std::string_view app_data) {
  if (!IsAbsolute(app_data)) return {};
  std::string path(app_data);
  if (!IsSeparator(path.back())) path += '\\';
  return path + "Zelvane\\Zelvane Client\\shared_preferences.json";
}

common::Result<LegacyPreferencesBytes> ReadLegacyPreferences(std::string_view path) {
  OwnedHandle file(::CreateFileW(win::ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return LegacyPreferencesBytes{};
    return win::WindowsError(error);
  }
  LegacyPreferencesBytes result{LegacyPreferencesBytes::Status::Read, {}};
  char buffer[16 * 1024];
  DWORD read = 0;
  for (;;) {
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return win::LastWindowsError();
    if (read == 0) break;
    result.bytes.append(buffer, read);
  }
  if (result.bytes.empty()) result.status = LegacyPreferencesBytes::Status::Empty;
  return result;
}

}  // namespace zelvane::client::windows
