/*
 * Checks the autostart entry that is kept in the user's Run key by running reg.exe. The first
 * tests need no registry: they compare the argument lists, split the finished command line again,
 * and feed sample output and exit codes to the parsing functions. The fixture tests then run
 * Enable, Query and Disable against the real key and compare the result with a direct registry
 * read. They share one value name per process, and TearDown deletes that value even when a check
 * failed halfway.
 */
#include "services/platform/windows/reg_run_entry.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "services/platform/windows/system_program.h"
#include "windows/windows_error.h"

namespace zelvane::client::windows {
namespace {

using platform::windows::ToUtf8;
using platform::windows::ToWide;

// Spelled with the full hive name because the same text serves as reg's argument and as the key
// line in the sample output.
const std::string kKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kOurs = "C:\\Program Files\\Zelvane\\zelvane_client.exe";

// "/f" makes reg overwrite or delete without asking, as nobody is there to answer a prompt. The
// path carries its own quotes inside the data, so that a space in it does not end the program's
// name when the entry is run.
TEST(RegRunEntryArgumentsTest, AreRegsArgumentLists) {
  EXPECT_EQ(RunQueryArguments("Zelvane Client"), (std::vector<std::string>{"query", kKey, "/v", "Zelvane Client"}));
  EXPECT_EQ(RunAddArguments("Zelvane Client", kOurs),
            (std::vector<std::string>{"add", kKey, "/v", "Zelvane Client", "/t", "REG_SZ", "/d",
                                      "\"" + kOurs + "\" --minimized", "/f"}));
  EXPECT_EQ(RunDeleteArguments("Zelvane Client"),
            (std::vector<std::string>{"delete", kKey, "/v", "Zelvane Client", "/f"}));
}

// The command line reg.exe gets splits back into exactly the argument list, whatever the path
// holds: it cannot add an option or end the data early.
TEST(RegRunEntryArgumentsTest, CommandLineSplitsBackIntoTheArguments) {
  // The second path would close the quoted data and add another "/v" if its quotes were not
  // escaped; the third and fourth test backslashes that end up before a quote.
  const std::string paths[] = {
      "C:\\Program Files\\Zelvane\\zelvane_client.exe",
      "C:\\a\" /v Injected /d \"x",
      "C:\\dir with trailing backslash\\",
      "C:\\back\\\\\"slash\\\\",
      "C:\\Users\\J\xc3\xbcrgen\\\xe7\x94\xa8\xe6\x88\xb7\\zelvane_client.exe",
      "C:\\tab\there\\%PATH%\\&|^<>.exe",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::vector<std::string> arguments = RunAddArguments("Zelvane Client", path);
    const std::wstring line = SystemProgramCommandLine(L"reg.exe", arguments);
    int count = 0;
    LPWSTR* split = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> parsed;
    for (int i = 0; i < count; ++i) parsed.push_back(ToUtf8(split[i]));
    ::LocalFree(split);
    ASSERT_FALSE(parsed.empty());
    // The program's name is the first item of the line and not part of the argument list, so it is
    // checked apart and skipped in the comparison.
    EXPECT_EQ(parsed.front(), "reg.exe");
    EXPECT_EQ(std::vector<std::string>(parsed.begin() + 1, parsed.end()), arguments);
  }
}

// Sample output of a query: a blank line, the key, the value's line and a blank line, with CRLF
// ends.
std::string QueryOutput(std::string_view value_line) {
  return "\r\n" + kKey + "\r\n" + std::string(value_line) + "\r\n\r\n";
}

struct StateCase {
  const char* name;
  DWORD exit_code;
  std::string output;
  RunEntryState expected;
};

// With quoted data only the text between the quotes is compared, so arguments after it do not
// matter. Unquoted data must equal the path as a whole: the path has a space of its own, so a
// space cannot mark where arguments begin. Case is ignored in both the value's name and the path.
// A successful query without a usable value counts as another program, while a failed one counts
// as missing whatever its exit code.
TEST(RegRunEntryParseTest, QueryOutputGivesTheState) {
  const StateCase cases[] = {
      {"quoted", 0, QueryOutput("    Zelvane Client    REG_SZ    \"" + kOurs + "\""), RunEntryState::ThisProgram},
      {"unquoted", 0, QueryOutput("    Zelvane Client    REG_SZ    " + kOurs), RunEntryState::ThisProgram},
      {"other case", 0, QueryOutput("    zelvane client    REG_SZ    \"C:\\PROGRAM FILES\\zelvane\\ZELVANE_CLIENT.EXE\""),
       RunEntryState::ThisProgram},
      {"expandable", 0, QueryOutput("    Zelvane Client    REG_EXPAND_SZ    \"" + kOurs + "\""),
       RunEntryState::ThisProgram},
      {"line feeds only", 0, "\n" + kKey + "\n    Zelvane Client    REG_SZ    \"" + kOurs + "\"\n\n",
       RunEntryState::ThisProgram},
      {"quoted with arguments", 0, QueryOutput("    Zelvane Client    REG_SZ    \"" + kOurs + "\" --hidden"),
       RunEntryState::ThisProgram},
      {"another copy", 0, QueryOutput("    Zelvane Client    REG_SZ    \"D:\\old\\zelvane_client.exe\""),
       RunEntryState::OtherProgram},
      {"a longer name", 0, QueryOutput("    Zelvane Client    REG_SZ    \"" + kOurs + ".old\""),
       RunEntryState::OtherProgram},
      {"unquoted with arguments", 0, QueryOutput("    Zelvane Client    REG_SZ    " + kOurs + " --hidden"),
       RunEntryState::OtherProgram},
      {"unclosed quote", 0, QueryOutput("    Zelvane Client    REG_SZ    \"" + kOurs), RunEntryState::OtherProgram},
      {"empty data", 0, QueryOutput("    Zelvane Client    REG_SZ    "), RunEntryState::OtherProgram},
      {"only another value", 0, QueryOutput("    Zelvane Client Beta    REG_SZ    \"" + kOurs + "\""),
       RunEntryState::OtherProgram},
      {"no value line", 0, QueryOutput(""), RunEntryState::OtherProgram},
      {"no value", 1, "ERROR: The system was unable to find the specified registry key or value.\r\n",
       RunEntryState::Missing},
      {"other failure", 2, "", RunEntryState::Missing},
  };
  for (const StateCase& c : cases) {
    EXPECT_EQ(RunEntryStateOf(c.exit_code, c.output, "Zelvane Client", kOurs), c.expected) << c.name;
  }
}

TEST(RegRunEntryParseTest, ValueDataIsTheRestOfItsLine) {
  EXPECT_EQ(RunValueData(QueryOutput("    Zelvane Client    REG_SZ    \"C:\\a b\\c.exe\" x"), "Zelvane Client"),
            "\"C:\\a b\\c.exe\" x");
  // A line that ends after the type is a value with empty data, which differs from no value at
  // all.
  EXPECT_EQ(RunValueData(QueryOutput("    Zelvane Client    REG_SZ"), "Zelvane Client"), "");
  // The name must match as a whole; "Zelvane ClientX" merely starts with the one asked for.
  EXPECT_EQ(RunValueData(QueryOutput("    Zelvane ClientX    REG_SZ    y"), "Zelvane Client"), std::nullopt);
}

// Exit code 1 means different things: for add it is a failure, for delete it means there was
// nothing to remove. The error is reg's message without the surrounding blanks and line ends, or
// the exit code in words when reg printed nothing.
TEST(RegRunEntryParseTest, ExitCodesGiveTheOutcome) {
  struct Case {
    const char* name;
    RunEntryChange change;
    RunEntryChange::Outcome outcome;
    std::string error;
  };
  const Case cases[] = {
      {"add done", RunAddOutcome(0, ""), RunEntryChange::Outcome::Done, ""},
      {"add refused", RunAddOutcome(1, "  ERROR: Access is denied.\r\n"), RunEntryChange::Outcome::Failed,
       "ERROR: Access is denied."},
      {"add silent failure", RunAddOutcome(5, ""), RunEntryChange::Outcome::Failed,
       "reg.exe ended with exit code 5"},
      {"delete done", RunDeleteOutcome(0, ""), RunEntryChange::Outcome::Done, ""},
      {"delete none", RunDeleteOutcome(1, "ERROR: unable to find\r\n"), RunEntryChange::Outcome::AlreadyDone, ""},
      {"delete refused", RunDeleteOutcome(2, "\r\nERROR: Invalid syntax.\r\n"), RunEntryChange::Outcome::Failed,
       "ERROR: Invalid syntax."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.change.outcome, c.outcome) << c.name;
    EXPECT_EQ(c.change.error, c.error) << c.name;
  }
}

// Through Wine's own reg.exe, against this prefix's Run key; each check is read back a second way,
// straight from the registry.
class RegRunEntryWineTest : public ::testing::Test {
 protected:
  // Without the hive, which the registry functions take as a separate argument.
  static constexpr wchar_t kRunPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  // The process id keeps this apart from the entry of an installed client and from other test
  // runs; the spaces in the name also have to survive reg's command line.
  const std::string value_name_ = "Zelvane Client test " + std::to_string(::GetCurrentProcessId());

  void TearDown() override {
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunPath, ToWide(value_name_).c_str());
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunPath, L"Injected");
  }

  // The value's data as the registry holds it; none when there is no such value.
  static std::optional<std::string> Stored(const std::string& name) {
    wchar_t data[2048];
    // The size is in bytes, not characters: 4096 for this buffer.
    DWORD size = sizeof data;
    const LSTATUS status =
        ::RegGetValueW(HKEY_CURRENT_USER, kRunPath, ToWide(name).c_str(), RRF_RT_REG_SZ, nullptr, data, &size);
    // Only a missing value gives none; another failure, such as a value that is not REG_SZ, fails
    // the test at the next check.
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    EXPECT_EQ(status, ERROR_SUCCESS);
    return ToUtf8(data);
  }
};

TEST_F(RegRunEntryWineTest, AddsReadsAndRemovesTheValue) {
  const struct {
    std::string path;
    RunEntryState read_back;
  } cases[] = {
      {"C:\\Program Files\\Zelvane\\zelvane_client.exe", RunEntryState::ThisProgram},
      {"C:\\Users\\J\xc3\xbcrgen\\\xe7\x94\xa8\xe6\x88\xb7\\zelvane_client.exe", RunEntryState::ThisProgram},
      {"C:\\100% & more\\zelvane_client.exe", RunEntryState::ThisProgram},
      // No Windows path holds a quote: the data is stored exactly as given (no option slips into
      // reg's command), and it starts "C:\a", which is not this program.
      {"C:\\a\" /v Injected /d \"x", RunEntryState::OtherProgram},
  };
  // One entry serves all cases, so each round must leave the value removed for the next to start
  // at Missing.
  const RegRunEntry entry(value_name_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(entry.Query(c.path), RunEntryState::Missing);

    const RunEntryChange added = entry.Enable(c.path);
    EXPECT_EQ(added.outcome, RunEntryChange::Outcome::Done) << added.error;
    EXPECT_EQ(Stored(value_name_), "\"" + c.path + "\" --minimized");
    EXPECT_EQ(Stored("Injected"), std::nullopt);
    EXPECT_EQ(entry.Query(c.path), c.read_back);
    // The same stored value, asked about for a different path: the state depends on the program
    // that asks.
    EXPECT_EQ(entry.Query("D:\\another\\zelvane_client.exe"), RunEntryState::OtherProgram);

    const RunEntryChange removed = entry.Disable();
    EXPECT_EQ(removed.outcome, RunEntryChange::Outcome::Done) << removed.error;
    EXPECT_EQ(Stored(value_name_), std::nullopt);
    EXPECT_EQ(entry.Query(c.path), RunEntryState::Missing);
    // Removing twice is no failure; the second call finds nothing to delete.
    EXPECT_EQ(entry.Disable().outcome, RunEntryChange::Outcome::AlreadyDone);
  }
}

TEST_F(RegRunEntryWineTest, ReadsAValueWrittenWithoutQuotesAndRewritesAnotherCopy) {
  const std::wstring unquoted = L"C:\\Program Files\\Zelvane\\zelvane_client.exe";
  // The size counts bytes and includes the terminating null: 43 characters and the null make 88.
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kRunPath, ToWide(value_name_).c_str(), REG_SZ, unquoted.c_str(),
                              static_cast<DWORD>((unquoted.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const RegRunEntry entry(value_name_);
  EXPECT_EQ(entry.Query(ToUtf8(unquoted)), RunEntryState::ThisProgram);

  const std::string copy = "D:\\Portable\\zelvane_client.exe";
  EXPECT_EQ(entry.Query(copy), RunEntryState::OtherProgram);
  // The value already exists here, so Enable has to replace it and not just add one.
  EXPECT_TRUE(entry.Enable(copy).ok());
  EXPECT_EQ(Stored(value_name_), "\"" + copy + "\" --minimized");
  EXPECT_EQ(entry.Query(copy), RunEntryState::ThisProgram);
  // The path that matched before the rewrite no longer does, so the old data is gone.
  EXPECT_EQ(entry.Query(ToUtf8(unquoted)), RunEntryState::OtherProgram);
}

}  // namespace
}  // namespace zelvane::client::windows
