/*
 * Manages the Run value by running reg.exe and reading its exit code and printed text. Each member
 * call builds an argument list, gives it to RunSystemProgram, turns the captured bytes into UTF-8
 * and lets a free function decide the state or outcome. Those deciding functions start no process,
 * so they work on any text handed to them. The object holds just the value name, and no call
 * relies on an earlier one.
 */
#include "services/platform/windows/reg_run_entry.h"

#include "services/platform/windows/system_program.h"
#include "windows/windows_error.h"

namespace zelvane::client::windows {
namespace {

using platform::windows::ToWide;

constexpr std::wstring_view kReg = L"reg.exe";
constexpr std::string_view kBlank = " \t\r\n";

std::string_view TrimBlank(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// CompareStringOrdinal takes UTF-16 and folds case without regard to the user's locale, so both
// UTF-8 texts are widened first.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  const std::wstring wide_a = ToWide(a);
  const std::wstring wide_b = ToWide(b);
  return ::CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

// The program a Run value's data starts: the text inside the leading quotes, else the whole data;
// none for an unclosed quote.
std::optional<std::string_view> ProgramOfData(std::string_view data) {
  data = TrimBlank(data);
  // Unquoted data keeps its arguments: C:\a.exe --x stays C:\a.exe --x and so does not equal the
  // bare path C:\a.exe. Quoted data such as "C:\a.exe" --minimized gives C:\a.exe.
  if (!data.starts_with('"')) return data;
  const std::size_t closing = data.find('"', 1);
  if (closing == std::string_view::npos) return std::nullopt;
  return data.substr(1, closing - 1);
}

RunEntryChange Failed(DWORD exit_code, std::string_view error_output) {
  const std::string_view trimmed = TrimBlank(error_output);
  // The exit code stands in when reg printed nothing but blanks, so a failed change still carries
  // a text for the log.
  return {RunEntryChange::Outcome::Failed,
          trimmed.empty() ? "reg.exe ended with exit code " + std::to_string(exit_code) : std::string(trimmed)};
}

}  // namespace

std::vector<std::string> RunQueryArguments(std::string_view value_name) {
  return {"query", std::string(kRunKey), "/v", std::string(value_name)};
}

std::vector<std::string> RunAddArguments(std::string_view value_name, std::string_view executable) {
  // The quotes around the path are part of the stored data, so a path with spaces ends at the
  // closing quote: C:\A B\c.exe is stored as "C:\A B\c.exe" --minimized. Without /f reg would ask
  // before overwriting an existing value, and its standard input is empty.
  return {"add",    std::string(kRunKey), "/v", std::string(value_name), "/t", "REG_SZ", "/d",
          "\"" + std::string(executable) + "\" " + std::string(kStartMinimizedArgument), "/f"};
}

std::vector<std::string> RunDeleteArguments(std::string_view value_name) {
  return {"delete", std::string(kRunKey), "/v", std::string(value_name), "/f"};
}

// Takes the first line shaped as name, blanks, a REG_ type, blanks, data. For the name Foo, the
// line "    Foo    REG_SZ    C:\a b.exe" gives "C:\a b.exe", since blanks inside the data are
// kept.
std::optional<std::string> RunValueData(std::string_view output, std::string_view value_name) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // A last line without a newline is still examined; output then becomes empty and ends the
    // loop.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    // A blank line makes the search return npos, which min turns into the line's length; the line
    // becomes empty and fails the length check below.
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
    if (line.size() <= value_name.size() || !SameIgnoringCase(line.substr(0, value_name.size()), value_name)) continue;
    std::string_view rest = line.substr(value_name.size());
    // The name is followed by blanks and the value's type, then blanks and the data.
    const std::size_t type = rest.find_first_not_of(" \t");
    // Guards against longer names that begin with the wanted one. Looking for Foo, "FooBar
    // REG_SZ" gives type == 0, and "Foo Bar    REG_SZ" gives Bar where REG_ is needed.
    if (type == 0 || type == std::string_view::npos || !rest.substr(type).starts_with("REG_")) continue;
    rest.remove_prefix(type);
    const std::size_t after_type = rest.find_first_of(" \t");
    // A line that stops after the type is a value with empty data, which counts as found and
    // differs from the nullopt for no value.
    if (after_type == std::string_view::npos) return std::string();
    rest.remove_prefix(after_type);
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    return std::string(rest);
  }
  return std::nullopt;
}

RunEntryState RunEntryStateOf(DWORD exit_code, std::string_view output, std::string_view value_name,
                              std::string_view executable) {
  if (exit_code != 0) return RunEntryState::Missing;
  const std::optional<std::string> data = RunValueData(output, value_name);
  // The query succeeded, so something is there; output in which the value is not recognised is
  // reported as another program's rather than as Missing.
  if (!data) return RunEntryState::OtherProgram;
  const std::optional<std::string_view> program = ProgramOfData(*data);
  // program is a view into data's string, so data has to stay alive until the comparison is done.
  return program && SameIgnoringCase(*program, executable) ? RunEntryState::ThisProgram : RunEntryState::OtherProgram;
}

RunEntryChange RunAddOutcome(DWORD exit_code, std::string_view error_output) {
  if (exit_code == 0) return {RunEntryChange::Outcome::Done, {}};
  return Failed(exit_code, error_output);
}

RunEntryChange RunDeleteOutcome(DWORD exit_code, std::string_view error_output) {
  if (exit_code == 0) return {RunEntryChange::Outcome::Done, {}};
  if (exit_code == 1) return {RunEntryChange::Outcome::AlreadyDone, {}};
  return Failed(exit_code, error_output);
}

RegRunEntry::RegRunEntry(std::string value_name) : value_name_(std::move(value_name)) {}

RunEntryState RegRunEntry::Query(std::string_view executable) const {
  const common::Result<ProgramRun> run = RunSystemProgram(kReg, RunQueryArguments(value_name_));
  if (!run) return RunEntryState::Unreadable;
  // The value name takes the same trip through the OEM code page as the executable, because reg
  // prints both; otherwise a name with a character the code page lacks would not be found in the
  // output.
  return RunEntryStateOf(run->exit_code, OemToUtf8(run->output), ThroughOemCodePage(value_name_),
                         ThroughOemCodePage(executable));
}

RunEntryChange RegRunEntry::Enable(std::string_view executable) const {
  const common::Result<ProgramRun> run = RunSystemProgram(kReg, RunAddArguments(value_name_, executable));
  // No exit code exists here: the program did not start or ran past its time limit, and the error
  // text of the run is passed on.
  if (!run) return {RunEntryChange::Outcome::Failed, run.GetError().Text()};
  return RunAddOutcome(run->exit_code, OemToUtf8(run->error_output));
}

RunEntryChange RegRunEntry::Disable() const {
  const common::Result<ProgramRun> run = RunSystemProgram(kReg, RunDeleteArguments(value_name_));
  if (!run) return {RunEntryChange::Outcome::Failed, run.GetError().Text()};
  return RunDeleteOutcome(run->exit_code, OemToUtf8(run->error_output));
}

}  // namespace zelvane::client::windows
