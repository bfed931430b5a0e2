#pragma once

// The Windows form of the start-with-the-desktop entry: a REG_SZ value under the user's Run key
// whose data is the executable's full path in double quotes, read and written through reg.exe
// (System32's, no shell). The states and outcomes are those of the client's AutoStartEntry
// (a Run value cannot be disabled, so there is no Disabled state); the Qt adapter maps them one to
// one and takes its log lines' system name from SystemName().
//
// reg.exe prints through the OEM code page when its output is a pipe, so a character of the path
// that the code page lacks comes back as a stand-in; the executable is compared in the form it
// comes back in (ThroughOemCodePage), paths ignoring case as Windows does.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane::client::windows {

inline constexpr std::string_view kRunKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "Zelvane Client";
// What the entry passes the client: started with the desktop, it waits in the tray.
inline constexpr std::string_view kStartMinimizedArgument = "--minimized";

enum class RunEntryState {
  Missing,       // no value (reg query ended with a non-zero code)
  OtherProgram,  // a value that starts another executable, or data that names none
  ThisProgram,   // a value that starts the executable, with or without quotes around it
  Unreadable,    // reg.exe could not be run
};

struct RunEntryChange {
  enum class Outcome { Done, AlreadyDone, Failed };
  Outcome outcome = Outcome::Failed;
  std::string error;  // why, when Failed: reg's error output, trimmed

  bool ok() const { return outcome != Outcome::Failed; }
};

// reg's arguments (after the program name).
std::vector<std::string> RunQueryArguments(std::string_view value_name);
std::vector<std::string> RunAddArguments(std::string_view value_name, std::string_view executable);
std::vector<std::string> RunDeleteArguments(std::string_view value_name);

// The data of `value_name` in reg query's output ("    <name>    REG_SZ    <data>"), the value
// name compared ignoring case; none when no line names it.
std::optional<std::string> RunValueData(std::string_view output, std::string_view value_name);
// The state a query that ended with `exit_code` and printed `output` (as UTF-8) tells.
RunEntryState RunEntryStateOf(DWORD exit_code, std::string_view output, std::string_view value_name,
                              std::string_view executable);
// What reg add and reg delete ending with `exit_code` mean: add 0 is Done; delete 0 is Done and 1
// AlreadyDone (no such value); any other code Failed with the trimmed error output.
RunEntryChange RunAddOutcome(DWORD exit_code, std::string_view error_output);
RunEntryChange RunDeleteOutcome(DWORD exit_code, std::string_view error_output);

class RegRunEntry {
 public:
  // `value_name`: the Run value (kRunValueName in the application).
  explicit RegRunEntry(std::string value_name = std::string(kRunValueName));

  // The OS as log lines name it ("Windows auto start is enabled").
  static std::string SystemName() { return "Windows"; }

  // `executable`: the absolute path of the running program (UTF-8). Each call runs reg.exe once
  // and blocks until it ends (at most its time limit).
  RunEntryState Query(std::string_view executable) const;
  // Writes (or rewrites) the value so that it starts `executable` with kStartMinimizedArgument.
  RunEntryChange Enable(std::string_view executable) const;
  // Removes the value; AlreadyDone when there was none.
  RunEntryChange Disable() const;

 private:
  std::string value_name_;
};

}  // namespace zelvane::client::windows
