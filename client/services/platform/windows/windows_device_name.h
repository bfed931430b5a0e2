#pragma once

// The device name on Windows, as the about screen shows it: the computer's name, "-", and the
// Windows product id (the value "ProductId" of the key "SOFTWARE\Microsoft\Windows NT\CurrentVersion"
// in HKLM). Read once per process on the UI thread; registry and system calls only.

#include <windows.h>

#include <optional>
#include <string>

namespace zelvane::client::windows {

class WindowsDeviceName {
 public:
  // Where the product id is read; the system's place by default.
  WindowsDeviceName(HKEY root = HKEY_LOCAL_MACHINE,
                    std::wstring key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                    std::wstring value = L"ProductId")
      : root_(root), key_(std::move(key)), value_(std::move(value)) {}

  // None when the computer has no name or the product id is missing, empty or not a string
  // (then the UI falls back to its stored identifier).
  std::optional<std::string> DeviceName() const;

 private:
  HKEY root_;
  std::wstring key_;
  std::wstring value_;
};

}  // namespace zelvane::client::windows
