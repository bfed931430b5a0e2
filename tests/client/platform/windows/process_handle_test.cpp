// Programs started without a shell: the quoting of their command line as the started program
// splits it, and the handle's exit code and termination, under Wine with the probe program.

#include <gtest/gtest.h>

#include "probe_folder.h"
#include "services/platform/windows/process_handle.h"

namespace zelvane::client::windows {
namespace {

using testing::ProbeFolder;

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct QuoteCase {
  const char* name;
  std::wstring argument;
  std::wstring quoted;
};

class QuoteArgumentTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteArgumentTest, QuotesOnlyWhatTheParserWouldSplit) { EXPECT_EQ(QuoteArgument(GetParam().argument), GetParam().quoted); }

// Backslashes count only before a quote: in a\"b the one backslash is doubled and the quote gets
// its own, which makes three. A trailing backslash is doubled only when a closing quote follows,
// or it would escape that quote. An empty argument needs "" or it would vanish from the command
// line.
INSTANTIATE_TEST_SUITE_P(Rules, QuoteArgumentTest, ::testing::Values(
    QuoteCase{"plain", L"/S", L"/S"},
    QuoteCase{"empty", L"", L"\"\""},
    QuoteCase{"space", L"a b", L"\"a b\""},
    QuoteCase{"tab", L"a\tb", L"\"a\tb\""},
    QuoteCase{"quote", L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    QuoteCase{"backslashes_kept_inside", L"C:\\a b\\c", L"\"C:\\a b\\c\""},
    QuoteCase{"backslashes_before_a_quote_doubled", L"a\\\"b", L"\"a\\\\\\\"b\""},
    QuoteCase{"trailing_backslash_before_the_closing_quote", L"C:\\a b\\", L"\"C:\\a b\\\\\""},
    QuoteCase{"backslash_without_space_unchanged", L"C:\\dir\\", L"C:\\dir\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessHandle, TheStartedProgramGetsEachArgumentAsGivenInItsFolder) {
  ProbeFolder folder;
  const auto probe = folder.AddProbe(L"probe.exe");
  folder.Write(L"probe-exit-code.txt", "41");
  const std::vector<std::string> arguments = {"/S", "", "two words", "a\"quote", "C:\\trailing\\", "C:\\with space\\",
                                              "back\\\\\"slash", "ünïcode"};
  auto process = ProcessHandle::Start(folder.Utf8(probe), arguments, folder.Utf8(folder.path()));
  ASSERT_TRUE(process) << process.GetError().Text();
  const auto code = process->WaitForExit();
  ASSERT_TRUE(code) << code.GetError().Text();
  EXPECT_EQ(*code, 41u);
  // The exit code stays readable after the wait, since the handle is still open.
  EXPECT_EQ(process->ExitCode(), 41u);
  auto report = folder.Report();
  // The probe reports its arguments from two parsers, whose rules for quotes could differ; the
  // quoting has to satisfy both.
  EXPECT_EQ(report["arg"], arguments) << "as the C runtime splits the command line";
  EXPECT_EQ(report["argv"], arguments) << "as CommandLineToArgvW splits it";
  EXPECT_EQ(report["folder"], std::vector<std::string>{folder.Utf8(folder.path())});
  EXPECT_EQ(report["image"], std::vector<std::string>{folder.Utf8(probe)});
}

TEST(ProcessHandle, RefusesARelativeProgramAndReportsAMissingOne) {
  ProbeFolder folder;
  // The probe does exist in the working folder given below, so the refusal comes from the relative
  // name and not from a missing file.
  folder.AddProbe(L"probe.exe");
  // A relative name would be looked up in the current folder.
  const auto relative = ProcessHandle::Start("probe.exe", {}, folder.Utf8(folder.path()));
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.GetError().Text(), "not an absolute path: probe.exe");
  const std::string missing = folder.Utf8(folder.path() / L"missing.exe");
  const auto started = ProcessHandle::Start(missing, {}, {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.GetError().Text(), "cannot start " + missing + ": The system cannot find the file specified.");
}

TEST(ProcessHandle, TerminateEndsARunningProcessWithTheCodeOnce) {
  ProbeFolder folder;
  const auto probe = folder.AddProbe(L"probe.exe");
  // Listening, the probe waits to be ended.
  folder.ListenWhenStarted("v4");
  auto process = ProcessHandle::Start(folder.Utf8(probe), {}, {});
  ASSERT_TRUE(process) << process.GetError().Text();
  // Waiting for the port proves that the probe is past its start and will not exit by itself; 0
  // would mean it ended early.
  ASSERT_NE(folder.WaitUntilListening(process->Get()), 0);
  EXPECT_FALSE(process->ExitCode()) << "still running";
  // Terminate returns an error, which is false when the call succeeded.
  EXPECT_FALSE(process->Terminate(9));
  // Termination is asynchronous, so the wait must come before the second Terminate for that one to
  // find the process ended.
  EXPECT_EQ(process->WaitForExit().Value(), 9u);
  EXPECT_EQ(process->Terminate(9).Text(), "the process has ended");
}

}  // namespace
}  // namespace zelvane::client::windows
