#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace zelvane::platform::windows {

// UTF-8 and the UTF-16 of Windows' wide calls. Invalid input becomes U+FFFD, never an exception.
std::wstring ToWide(std::string_view text);
std::string ToUtf8(std::wstring_view text);

// The system's own text for a Windows error code ("Element not found."), without the line end.
std::string SystemMessage(DWORD code);

// A Windows error: the system's text, and the code for callers that tell causes apart.
class WindowsErrorValue final : public common::ErrorValue {
 public:
  explicit WindowsErrorValue(DWORD code) : code_(code), text_(SystemMessage(code)) {}
  std::string Text() const override { return text_; }
  DWORD Code() const { return code_; }

 private:
  DWORD code_;
  std::string text_;
};

common::Error WindowsError(DWORD code);
inline common::Error LastWindowsError() { return WindowsError(::GetLastError()); }
// The code of the first Windows error in the chain, 0 when there is none.
DWORD WindowsErrorCode(const common::Error& error);

}  // namespace zelvane::platform::windows
