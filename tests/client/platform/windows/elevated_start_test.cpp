// The backend's elevated start under Wine, which grants "runas" without a prompt: the probe in
// the backend's place reports the path it was started from, its working folder and its token,
// and exits with the code the test chose. A declined prompt cannot be raised here; its mapping is
// checked on the system's code.

#include <gtest/gtest.h>

#include "probe_folder.h"
#include "services/platform/windows/elevated_start.h"

namespace zelvane::client::windows {
namespace {

using testing::ProbeFolder;
using Outcome = ElevatedStart::Outcome;

TEST(ElevatedStart, StartsTheBackendElevatedFromItsFolderAndGivesItsExitCode) {
  ProbeFolder folder;
  const auto backend = folder.AddProbe(L"zelvane-service.exe");
  folder.Write(L"probe-exit-code.txt", "37");
  ElevatedStart start = StartElevated(folder.Utf8(backend), folder.Utf8(folder.path()));
  ASSERT_EQ(start.outcome, Outcome::Started) << start.error;
  ASSERT_TRUE(start.process);
  const auto code = start.process->WaitForExit();
  ASSERT_TRUE(code) << code.GetError().Text();
  EXPECT_EQ(*code, 37u);
  auto report = folder.Report();
  EXPECT_EQ(report["image"], std::vector<std::string>{folder.Utf8(backend)});
  EXPECT_EQ(report["folder"], std::vector<std::string>{folder.Utf8(folder.path())});
  // Wine runs every program of the prefix elevated, so this does not tell the verb apart.
  EXPECT_EQ(report["elevated"], std::vector<std::string>{"1"});
  EXPECT_TRUE(report["arg"].empty()) << "no command line";
}

TEST(ElevatedStart, AMissingOrRelativeExecutableFailsToStart) {
  ProbeFolder folder;
  const std::string missing = folder.Utf8(folder.path() / L"zelvane-service.exe");
  ElevatedStart start = StartElevated(missing, folder.Utf8(folder.path()));
  EXPECT_EQ(start.outcome, Outcome::Failed);
  EXPECT_FALSE(start.process);
  EXPECT_EQ(start.error,
            "cannot start " + missing + " with administrator rights: The system cannot find the file specified.");
  start = StartElevated("zelvane-service.exe", folder.Utf8(folder.path()));
  EXPECT_EQ(start.outcome, Outcome::Failed);
  EXPECT_EQ(start.error, "not an absolute path: zelvane-service.exe");
}

TEST(ElevatedStart, OnlyACancelledPromptCountsAsDeclined) {
  EXPECT_EQ(ElevatedStart::OutcomeOf(ERROR_CANCELLED), Outcome::Declined);
  for (const DWORD code : std::initializer_list<DWORD>{ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT}) {
    EXPECT_EQ(ElevatedStart::OutcomeOf(code), Outcome::Failed) << code;
  }
}

TEST(ElevatedStart, TheBackendIsLookedForBesideTheRunningProgram) {
  const auto beside = BesideProgram("zelvane-service.exe");
  ASSERT_TRUE(beside) << beside.GetError().Text();
  EXPECT_EQ(*beside, platform::windows::ToUtf8((testing::SuiteFolder() / L"zelvane-service.exe").native()));
}

}  // namespace
}  // namespace zelvane::client::windows
