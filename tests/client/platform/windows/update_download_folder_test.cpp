// The installers' folder under Wine: "updates" in the temporary folder, made with its missing
// parents (its access list is set, but Wine keeps none); the free space of its volume.

#include <gtest/gtest.h>

#include <windows.h>

#include "probe_folder.h"
#include "services/platform/windows/update_download_folder.h"

namespace zelvane::client::windows {
namespace {

using testing::ProbeFolder;

TEST(UpdateDownloadFolder, IsUpdatesInTheTemporaryFolder) {
  ProbeFolder temporary;
  const std::string base = temporary.Utf8(temporary.path());
  EXPECT_EQ(UpdateDownloadFolder(base).Path(), base + "\\updates");
  EXPECT_EQ(UpdateDownloadFolder(base + "\\").Path(), base + "\\updates");
  // GetTempPathW ends with a backslash.
  wchar_t system[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH + 1, system);
  EXPECT_EQ(UpdateDownloadFolder().Path(), platform::windows::ToUtf8(system) + "updates");
}

TEST(UpdateDownloadFolder, PrepareMakesTheFolderAndItsParents) {
  ProbeFolder temporary;
  const UpdateDownloadFolder folder(temporary.Utf8(temporary.path() / L"not yet" / L"made"));
  ASSERT_FALSE(folder.Prepare()) << folder.Prepare().Text();
  EXPECT_FALSE(folder.Prepare()) << "again, on the existing folder";
  const std::wstring path = platform::windows::ToWide(folder.Path());
  ASSERT_TRUE(std::filesystem::is_directory(path));

  // Wine accepts the access list and keeps none (it reports one made from the Unix mode), so the
  // list cannot be read back here.
}

TEST(UpdateDownloadFolder, PrepareFailsWhereAFileStandsInTheWay) {
  ProbeFolder temporary;
  temporary.Write(L"updates", "not a folder");
  const UpdateDownloadFolder folder(temporary.Utf8(temporary.path()));
  const common::Error error = folder.Prepare();
  ASSERT_TRUE(error);
  EXPECT_EQ(error.Text().rfind("cannot create " + folder.Path() + ": ", 0), 0u) << error.Text();
}

TEST(UpdateDownloadFolder, AvailableSpaceIsThatOfTheVolumeEvenBeforeTheFolderIsMade) {
  ProbeFolder temporary;
  const UpdateDownloadFolder folder(temporary.Utf8(temporary.path() / L"not yet"));
  ULARGE_INTEGER volume{};
  ASSERT_TRUE(::GetDiskFreeSpaceExW(temporary.path().c_str(), &volume, nullptr, nullptr));
  // The volume is the host's, whose free space moves while the test runs.
  EXPECT_GT(folder.AvailableSpace(), 0u);
  EXPECT_NEAR(static_cast<double>(folder.AvailableSpace()), static_cast<double>(volume.QuadPart), 64.0 * 1024 * 1024);
  // Wine's prefix has drives C: and Z: only.
  EXPECT_EQ(UpdateDownloadFolder("Q:\\Temp").AvailableSpace(), 0u);
}

}  // namespace
}  // namespace zelvane::client::windows
