#pragma once

// Starts the backend with administrator rights: the shell's "runas" verb on the program's
// absolute path, with its folder as the working folder and no command line at all (nothing to
// quote, nothing a shell could read). The user answers the system's elevation prompt; the
// returned handle is the backend's own process, so its exit code is the backend's. Called on the
// UI thread (COM initialised, as Qt's is): the call returns once the prompt is answered.
//
// For the UI's BackendProcess: Started → follow the handle, `exited` with its code (no output
// channels: an elevated process gets no pipes from an unelevated one); Declined → the error text
// on the error output, then `exited` with kDeclinedExitCode; Failed → `failedToStart` with the text.

#include <windows.h>

#include <optional>
#include <string>

#include "common/error.h"
#include "services/platform/windows/process_handle.h"

namespace zelvane::client::windows {

struct ElevatedStart {
  enum class Outcome {
    Started,   // `process` runs elevated
    Declined,  // the user cancelled the elevation prompt: `error`
    Failed,    // the start could not be made (no such file, not a program, ...): `error`
  };

  Outcome outcome = Outcome::Failed;
  std::optional<ProcessHandle> process;
  std::string error;

  // The outcome of a start the system refused with `code`.
  static Outcome OutcomeOf(DWORD code) { return code == ERROR_CANCELLED ? Outcome::Declined : Outcome::Failed; }
};

// The exit code a declined prompt is reported with: the system's own code for it.
inline constexpr DWORD kDeclinedExitCode = ERROR_CANCELLED;

// `executable` must be an absolute path; `working_directory` its folder, as the UI passes it.
ElevatedStart StartElevated(const std::string& executable, const std::string& working_directory);

// The absolute path of `file_name` in the folder of the running program: where the installation
// puts the backend beside the UI.
common::Result<std::string> BesideProgram(const std::string& file_name);

}  // namespace zelvane::client::windows
