/*
 * Starts a program with CreateProcessW and keeps its process handle, on which the wait, the exit
 * code and the termination all work. Start gets its command line from CommandLine, which passes
 * each argument through QuoteArgument. ExitCode is the one test of whether the process has ended,
 * and both WaitForExit and Terminate rely on it. A moved-from object holds null and closes
 * nothing.
 */
#include "services/platform/windows/process_handle.h"

#include <filesystem>

#include "windows/windows_error.h"

namespace zelvane::client::windows {

namespace win = platform::windows;

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  // Without this test a move onto itself would close the handle and then keep its dead value.
  if (this != &other) {
    if (process_ != nullptr) ::CloseHandle(process_);
    process_ = std::exchange(other.process_, nullptr);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (process_ != nullptr) ::CloseHandle(process_);
}

common::Result<ProcessHandle> ProcessHandle::Start(const std::string& program, const std::vector<std::string>& arguments,
                                                   const std::string& working_directory) {
  const std::wstring path = win::ToWide(program);
  // The application name is used as given; a relative one would be looked up in the current folder.
  if (!std::filesystem::path(path).is_absolute()) return common::MakeError("not an absolute path: " + program);
  std::vector<std::wstring> wide_arguments;
  for (const std::string& argument : arguments) wide_arguments.push_back(win::ToWide(argument));
  // Not const, because CreateProcessW may write into the command line buffer it is given.
  std::wstring command_line = CommandLine(path, wide_arguments);
  const std::wstring folder = win::ToWide(working_directory);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // A null folder makes the new process start in the caller's current one.
  if (!::CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &started)) {
    return common::WrapError("cannot start " + program, win::LastWindowsError());
  }
  ::CloseHandle(started.hThread);
  return ProcessHandle(started.hProcess);
}

std::optional<DWORD> ProcessHandle::ExitCode() const {
  // A wait of zero milliseconds only polls, so this does not block; a failed wait or read gives
  // none too.
  DWORD code = 0;
  // The state, not the code, says whether it ended: a process may exit with STILL_ACTIVE (259).
  if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0 || !::GetExitCodeProcess(process_, &code)) {
    return std::nullopt;
  }
  return code;
}

common::Result<DWORD> ProcessHandle::WaitForExit() const {
  if (::WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0) {
    return common::WrapError("cannot wait for the process", win::LastWindowsError());
  }
  // The handle is signalled by now and stays so, hence none here means that the code could not be
  // read.
  const std::optional<DWORD> code = ExitCode();
  if (!code) return common::WrapError("cannot read the exit code", win::LastWindowsError());
  return *code;
}

common::Error ProcessHandle::Terminate(DWORD exit_code) const {
  if (ExitCode()) return common::MakeError("the process has ended");
  if (!::TerminateProcess(process_, exit_code)) return win::LastWindowsError();
  return {};
}

std::wstring QuoteArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  // An empty argument becomes a pair of quotes; unquoted it would vanish from the command line.
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one is doubled.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring CommandLine(std::wstring_view program, const std::vector<std::wstring>& arguments) {
  // The program's name is split without escapes; a Windows path holds no quote.
  std::wstring line = L"\"" + std::wstring(program) + L"\"";
  for (const std::wstring& argument : arguments) line += L" " + QuoteArgument(argument);
  return line;
}

}  // namespace zelvane::client::windows
