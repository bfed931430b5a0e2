/*
 * Starts a program by its full System32 path, waits for it under a time limit and returns its exit
 * code and the beginning of both output streams. RunSystemProgram prepares two pipes and the NUL
 * device, restricts inheritance to those handles, starts the process and reads each pipe on its
 * own thread while it waits. OwnedHandle and AttributeList release the resources on early returns.
 * ProgramRun holds raw bytes, so callers pass them through OemToUtf8 before comparing or showing
 * them.
 */
#include "services/platform/windows/system_program.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "services/platform/windows/owned_handle.h"
#include "services/platform/windows/process_handle.h"
#include "windows/windows_error.h"

namespace zelvane::client::windows {
namespace {

using platform::windows::LastWindowsError;
using platform::windows::ToUtf8;
using platform::windows::ToWide;
using platform::windows::WindowsError;

constexpr std::size_t kKeptOutput = 64 * 1024;

// Frees a list that InitializeProcThreadAttributeList has accepted: the list is taken down first,
// then its memory is returned to operator new's heap. A list that was never initialised must not
// reach this deleter.
struct AttributeListDelete {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    ::DeleteProcThreadAttributeList(list);
    ::operator delete(list);
  }
};
using AttributeList = std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDelete>;

// A pipe whose write end the child inherits; the read end stays with us.
common::Error MakeOutputPipe(OwnedHandle& read_end, OwnedHandle& write_end) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) return LastWindowsError();
  read_end.reset(read);
  write_end.reset(write);
  // CreatePipe made both ends inheritable, so the flag is taken off the end this process keeps.
  // The ends already have owners at this point, and a failure here still closes them.
  if (!::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0)) return LastWindowsError();
  return common::Error();
}

// Reads `pipe` to its end (the child ended or closed it), keeping the first kKeptOutput bytes.
void Drain(HANDLE pipe, std::string& kept) {
  char buffer[4096];
  DWORD read = 0;
  // ReadFile fails once the last write handle is closed, which is the normal end of the loop and
  // not reported as an error.
  while (::ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    // Past the limit reading goes on with nothing added. With 65000 bytes kept, room is 536, so a
    // read of 4096 adds 536 bytes and later reads add 0.
    const std::size_t room = kKeptOutput - std::min(kKeptOutput, kept.size());
    kept.append(buffer, std::min<std::size_t>(room, read));
  }
}

}  // namespace

std::wstring SystemProgramCommandLine(std::wstring_view file_name, std::span<const std::string> arguments) {
  std::vector<std::wstring> wide;
  for (const std::string& argument : arguments) wide.push_back(ToWide(argument));
  return CommandLine(file_name, wide);
}

common::Result<ProgramRun> RunSystemProgram(std::wstring_view file_name, std::span<const std::string> arguments,
                                            std::chrono::milliseconds time_limit) {
  wchar_t system_folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(system_folder, MAX_PATH);
  // A result of MAX_PATH or more is the size the buffer would have needed, not a length that was
  // copied.
  if (length == 0 || length >= MAX_PATH) return LastWindowsError();
  // The full path goes to CreateProcessW as the application name, so no search takes place; the
  // command line carries the bare file name as argument 0.
  const std::wstring program = std::wstring(system_folder, length) + L"\\" + std::wstring(file_name);
  // Kept in a writable string because CreateProcessW may modify the command line buffer it is
  // given.
  std::wstring command_line = SystemProgramCommandLine(file_name, arguments);

  OwnedHandle out_read, out_write, err_read, err_write;
  if (common::Error error = MakeOutputPipe(out_read, out_write)) return error;
  if (common::Error error = MakeOutputPipe(err_read, err_write)) return error;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  OwnedHandle input(
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  // CreateFileW reports failure with INVALID_HANDLE_VALUE rather than null, so a null test would
  // miss it.
  if (input.get() == INVALID_HANDLE_VALUE) return LastWindowsError();

  // Only these three handles pass to the child, whatever else of this process is inheritable.
  HANDLE inherited[] = {input.get(), out_write.get(), err_write.get()};
  // The first call passes no list and is expected to fail; it is made for the byte count it leaves
  // in list_size.
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  AttributeList attributes(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::operator new(list_size)));
  if (!::InitializeProcThreadAttributeList(attributes.get(), 1, 0, &list_size)) {
    // The error code is read before the memory is freed, as another call could overwrite it. The
    // list is released from its owner because its deleter would take down a list that was never
    // initialised.
    const DWORD error = ::GetLastError();
    ::operator delete(attributes.release());
    return WindowsError(error);
  }
  // The attribute list refers to the inherited array instead of copying it, so the array must
  // outlive the list; being declared earlier, it does.
  if (!::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    return LastWindowsError();
  }

  STARTUPINFOEXW startup{};
  // The size is that of the extended structure, which goes together with
  // EXTENDED_STARTUPINFO_PRESENT below; otherwise the attribute list would not be honoured.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = attributes.get();
  PROCESS_INFORMATION process{};
  // Handle inheritance has to be TRUE even with a handle list: the list narrows what is inherited
  // but does not switch inheritance on.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &process)) {
    return LastWindowsError();
  }
  OwnedHandle process_handle(process.hProcess);
  ::CloseHandle(process.hThread);
  // Our copies of the write ends go, so the reads end when the child's do.
  out_write.reset();
  err_write.reset();
  input.reset();

  ProgramRun run;
  {
    // Two threads, because a program filling one pipe while only the other was being read would
    // block and never end. Both are joined where this block closes, so run's texts are complete
    // before run is returned.
    std::jthread error_reader([&] { Drain(err_read.get(), run.error_output); });
    std::jthread output_reader([&] { Drain(out_read.get(), run.output); });
    const DWORD waited = ::WaitForSingleObject(process_handle.get(), static_cast<DWORD>(time_limit.count()));
    // TerminateProcess only requests the end, hence the second wait. The program's write ends
    // close with it, which lets the readers finish so that their destructors can join on the way
    // out. A failed wait takes this path too.
    if (waited != WAIT_OBJECT_0) {
      ::TerminateProcess(process_handle.get(), 1);
      ::WaitForSingleObject(process_handle.get(), INFINITE);
      return common::MakeError(ToUtf8(file_name) + " did not end within " + std::to_string(time_limit.count()) +
                               " ms and was ended");
    }
  }
  if (!::GetExitCodeProcess(process_handle.get(), &run.exit_code)) return LastWindowsError();
  return run;
}

std::string OemToUtf8(std::string_view bytes) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty input is answered here.
  // Otherwise the first call measures and the second converts.
  if (bytes.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  return ToUtf8(wide);
}

std::string ThroughOemCodePage(std::string_view text) {
  const std::wstring wide = ToWide(text);
  if (wide.empty()) return {};
  // With no flags and no default character given, the system picks a similar character or its own
  // default for what the code page lacks. Converting back then gives the text as a reader of the
  // program's output sees it.
  const int length =
      ::WideCharToMultiByte(CP_OEMCP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_OEMCP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), length, nullptr,
                        nullptr);
  return OemToUtf8(bytes);
}

}  // namespace zelvane::client::windows
