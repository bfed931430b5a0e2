/*
 * Joins the computer's name and a registry string with "-", and gives no name at all when either
 * part cannot be read.
 */
#include "services/platform/windows/windows_device_name.h"

#include "windows/windows_error.h"

namespace zelvane::client::windows {
namespace {

std::optional<std::wstring> ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // Goes in as the buffer's size with room for the terminator and comes back as the number of
  // characters without it.
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &length) || length == 0) return std::nullopt;
  return std::wstring(name, length);
}

// A REG_SZ value; none when it is missing, of another type, or empty.
std::optional<std::wstring> StringValue(HKEY root, const std::wstring& key, const std::wstring& value) {
  // The first call passes no buffer and only learns the size in bytes; the type filter makes it
  // fail for a value that is not REG_SZ.
  DWORD bytes = 0;
  if (::RegGetValueW(root, key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // One character more than reported: 10 bytes give 6 characters, so 12 bytes are offered to the
  // second call.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  // The value may have changed since it was measured; if it no longer fits, the call fails and the
  // result is none.
  if (::RegGetValueW(root, key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The stored string ends with its terminator, which RegGetValueW guarantees.
  text.resize(wcsnlen(text.c_str(), text.size()));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> WindowsDeviceName::DeviceName() const {
  const auto computer = ComputerName();
  const auto product = StringValue(root_, key_, value_);
  if (!computer || !product) return std::nullopt;
  return platform::windows::ToUtf8(*computer + L"-" + *product);
}

}  // namespace zelvane::client::windows
