#pragma once

// Runs one of Windows' own programs (reg.exe, ...) from the System32 folder, never through a
// shell and never found through PATH or the working folder, and collects what it printed. The
// command line is built from an argument list, each argument quoted by the rules the C runtime
// splits it back with, so an argument holding spaces, quotes or backslashes (a path) reaches the
// program as one argument, unchanged.

#include <windows.h>

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zelvane::client::windows {

// The command line that starts `file_name` (argument 0) with `arguments`, each quoted for the
// C runtime's parser (CommandLine of process_handle.h).
std::wstring SystemProgramCommandLine(std::wstring_view file_name, std::span<const std::string> arguments);

struct ProgramRun {
  DWORD exit_code = 0;
  // Standard output and standard error, as the program wrote them (its console code page), each
  // kept up to 64 KiB; the rest is read and dropped so the program never blocks on a full pipe.
  std::string output;
  std::string error_output;
};

// Runs %SystemRoot%\System32\<file_name> with `arguments`, without a window, its standard input
// empty, only the two pipes inherited, and waits for it to end. After `time_limit` the program is
// ended and the run fails. Fails when the program cannot be started (the system's error). Blocks
// the calling thread; meant for short programs.
common::Result<ProgramRun> RunSystemProgram(std::wstring_view file_name, std::span<const std::string> arguments,
                                            std::chrono::milliseconds time_limit = std::chrono::seconds(10));

// `bytes` in the OEM code page (what console programs write to a pipe), as UTF-8.
std::string OemToUtf8(std::string_view bytes);
// `text` (UTF-8) as it comes back through the OEM code page: characters the code page lacks
// become what the console program prints for them.
std::string ThroughOemCodePage(std::string_view text);

}  // namespace zelvane::client::windows
