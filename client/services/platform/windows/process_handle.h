#pragma once

// A process this program started, held by its handle: the handle is what a caller waits on (the
// UI puts it under an event notifier), and it keeps the process's id and exit code from passing
// to another process while it is held. Move-only; closing it leaves the process running.

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace zelvane::client::windows {

class ProcessHandle {
 public:
  explicit ProcessHandle(HANDLE process) noexcept : process_(process) {}
  ProcessHandle(ProcessHandle&& other) noexcept : process_(std::exchange(other.process_, nullptr)) {}
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  // Starts `program` (an absolute path, which is not searched for) with `arguments`, quoted into
  // one command line for the program's own parser, in `working_directory`; no shell, no handles
  // inherited. Fails with the system's text (the file is missing, not a program, ...).
  static common::Result<ProcessHandle> Start(const std::string& program, const std::vector<std::string>& arguments,
                                             const std::string& working_directory);

  // Signalled once the process has ended.
  HANDLE Get() const noexcept { return process_; }
  DWORD Id() const noexcept { return ::GetProcessId(process_); }
  // The exit code once the process has ended; none while it runs.
  std::optional<DWORD> ExitCode() const;
  // Blocks until the process ends, then its exit code. Not for the UI thread.
  common::Result<DWORD> WaitForExit() const;
  // Ends the process with `exit_code`; the reason when that cannot be done (it has ended, or
  // this handle lacks the right, as for an elevated process seen from an unelevated caller).
  common::Error Terminate(DWORD exit_code) const;

 private:
  HANDLE process_;
};

// One argument quoted for the command line, as CommandLineToArgvW and the C runtime split it:
// unchanged when it has no space, tab, quote or newline and is not empty; else in double
// quotes, with each quote and the backslashes before a quote (or the closing one) escaped.
std::wstring QuoteArgument(std::wstring_view argument);
// The program's path in quotes, then each argument quoted, joined by spaces.
std::wstring CommandLine(std::wstring_view program, const std::vector<std::wstring>& arguments);

}  // namespace zelvane::client::windows
