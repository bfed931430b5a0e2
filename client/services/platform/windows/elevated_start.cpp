/*
 * Asks the shell to start a program elevated, and builds the path of a file next to the running
 * program. An ElevatedStart begins as Failed, so the early returns only fill in the error; the
 * process is set only together with Started. Both functions take UTF-8 and convert it for the wide
 * API.
 */
#include "services/platform/windows/elevated_start.h"

#include <shellapi.h>

#include <filesystem>

#include "platform/process.h"
#include "windows/windows_error.h"

namespace zelvane::client::windows {

namespace win = platform::windows;

ElevatedStart StartElevated(const std::string& executable, const std::string& working_directory) {
  ElevatedStart start;
  const std::wstring file = win::ToWide(executable);
  // The shell searches for a relative name; only the installation's own file may be started.
  if (!std::filesystem::path(file).is_absolute()) {
    start.error = "not an absolute path: " + executable;
    return start;
  }
  const std::wstring folder = win::ToWide(working_directory);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // A handle to the started process, no message box of the shell's own on failure.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info)) {
    // Read before another call can replace the thread's last error; ERROR_CANCELLED becomes
    // Declined, any other code Failed.
    const DWORD code = ::GetLastError();
    start.outcome = ElevatedStart::OutcomeOf(code);
    start.error = start.outcome == ElevatedStart::Outcome::Declined
                      ? "The elevation prompt was declined: " + win::SystemMessage(code)
                      : "cannot start " + executable + " with administrator rights: " + win::SystemMessage(code);
    return start;
  }
  // The shell can report success without handing over a process, and then there would be nothing
  // to follow.
  if (info.hProcess == nullptr) {
    start.error = "cannot start " + executable + " with administrator rights: the system gave no process";
    return start;
  }
  start.outcome = ElevatedStart::Outcome::Started;
  start.process.emplace(info.hProcess);
  return start;
}

// Does not check that the file exists.
common::Result<std::string> BesideProgram(const std::string& file_name) {
  const auto program = platform::ExecutablePath();
  if (!program) return program.GetError();
  return win::ToUtf8((program->parent_path() / win::ToWide(file_name)).native());
}

}  // namespace zelvane::client::windows
