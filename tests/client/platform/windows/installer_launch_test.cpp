// The installer launch under Wine: an unsigned installer is refused before it runs, and a file
// that cannot be opened is named. (How the started installer sees "/S" is the process handle's
// command-line test.)

#include <gtest/gtest.h>

#include "probe_folder.h"
#include "services/platform/windows/installer_launch.h"

namespace zelvane::client::windows {
namespace {

using testing::ProbeFolder;

TEST(InstallerLaunch, AnUnsignedInstallerIsRefusedAndDoesNotRun) {
  ProbeFolder folder;
  const std::string installer = folder.Utf8(folder.AddProbe(L"update_1.7.0.exe"));
  const auto launched = InstallerLaunch::LaunchVerified(installer);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.GetError().Text().rfind(installer + " is not signed by a trusted publisher: ", 0), 0u)
      << launched.GetError().Text();
  EXPECT_EQ(platform::windows::WindowsErrorCode(launched.GetError()), static_cast<DWORD>(TRUST_E_NOSIGNATURE));
  EXPECT_FALSE(folder.Has(L"probe-report.txt")) << "the installer ran";
  EXPECT_TRUE(InstallerLaunch::Verify(installer));
}

TEST(InstallerLaunch, AMissingInstallerIsNamed) {
  ProbeFolder folder;
  const std::string installer = folder.Utf8(folder.path() / L"update_1.7.0.exe");
  EXPECT_EQ(InstallerLaunch::LaunchVerified(installer).GetError().Text(),
            "cannot open " + installer + ": The system cannot find the file specified.");
}

}  // namespace
}  // namespace zelvane::client::windows
