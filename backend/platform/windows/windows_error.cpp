#include "windows/windows_error.h"

#include <memory>

namespace zelvane::platform::windows {

std::wstring ToWide(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string ToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

namespace {

// The system's text in `language`; empty when it has none in that language.
std::wstring FormatSystemMessage(DWORD code, DWORD language) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  return text;
}

}  // namespace

std::string SystemMessage(DWORD code) {
  // The tolerance of adds and deletes reads these texts ("already exists", "not found"), so they
  // are the same on every system, whatever languages its messages come in.
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_NOT_FOUND: return "Element not found.";
    case ERROR_OBJECT_ALREADY_EXISTS: return "The object already exists.";
    default: break;
  }
  std::wstring text = FormatSystemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) text = FormatSystemMessage(code, 0);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(code);
  return ToUtf8(text);
}

common::Error WindowsError(DWORD code) { return common::Error(std::make_shared<WindowsErrorValue>(code)); }

DWORD WindowsErrorCode(const common::Error& error) {
  const auto* windows = error.As<WindowsErrorValue>();
  return windows != nullptr ? windows->Code() : 0;
}

}  // namespace zelvane::platform::windows
