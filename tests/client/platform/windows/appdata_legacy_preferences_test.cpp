/*
 * Checks that the path of the older preferences file is built from the roaming application data
 * folder and that the file there is read back with the right status. The first tests compare
 * strings and the system's own answer; the fixture tests point APPDATA at a temporary folder and
 * pass its value from AppDataFolder through LegacyPreferencesFile to ReadLegacyPreferences.
 * APPDATA belongs to the whole process, so SetUp saves it before changing it and TearDown puts it
 * back.
 */
#include "services/platform/windows/appdata_legacy_preferences.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "windows/windows_error.h"

namespace zelvane::client::windows {
namespace {

using platform::windows::ToUtf8;
using platform::windows::ToWide;

// Only a full folder, with a drive and root or a network share, names a file. "C:" and
// "\Users\alice" still depend on the current folder or drive, so they give an empty path, as an
// empty or relative folder does. A trailing backslash is not doubled.
TEST(AppDataLegacyPreferencesTest, FileIsUnderTheAppDataFolder) {
  const struct {
    const char* app_data;
    const char* expected;
  } cases[] = {
      {"C:\\Users\\alice\\AppData\\Roaming", "C:\\Users\\alice\\AppData\\Roaming\\Zelvane\\Zelvane Client\\shared_preferences.json"},
      {"C:\\Users\\alice\\AppData\\Roaming\\", "C:\\Users\\alice\\AppData\\Roaming\\Zelvane\\Zelvane Client\\shared_preferences.json"},
      {"d:/profiles/bob", "d:/profiles/bob\\Zelvane\\Zelvane Client\\shared_preferences.json"},
      {"\\\\server\\profiles\\carol", "\\\\server\\profiles\\carol\\Zelvane\\Zelvane Client\\shared_preferences.json"},
      {"", ""},
      {"AppData\\Roaming", ""},
      {"C:", ""},
      {"\\Users\\alice", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LegacyPreferencesFile(c.app_data), c.expected) << c.app_data;
}

// Wine names the user's roaming folder in APPDATA as Windows does.
TEST(AppDataLegacyPreferencesTest, AppDataIsTheRoamingFolder) {
  PWSTR known = nullptr;
  ASSERT_EQ(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known), S_OK);
  // Copied to UTF-8 first, because the shell's buffer is freed on the next line.
  const std::string roaming = ToUtf8(known);
  ::CoTaskMemFree(known);
  EXPECT_EQ(AppDataFolder(), roaming);
}

// A temporary APPDATA whose name is not ASCII, the environment restored afterwards.
class AppDataFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t previous[32768];
    const DWORD length = ::GetEnvironmentVariableW(L"APPDATA", previous, 32768);
    // Without a value to keep, TearDown passes nullptr, which removes the variable.
    previous_ = length > 0 ? std::optional<std::wstring>(previous) : std::nullopt;
    // The process id keeps test processes running at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() /
              (L"zelvane-appdata-J\u00fcrgen-\u7528\u6237-" + std::to_wstring(::GetCurrentProcessId()));
    std::filesystem::create_directories(folder_);
    ASSERT_TRUE(::SetEnvironmentVariableW(L"APPDATA", folder_.c_str()));
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"APPDATA", previous_ ? previous_->c_str() : nullptr);
    // With an error code remove_all reports a failure instead of throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  static void Write(const std::string& path, std::string_view bytes) {
    const std::filesystem::path file(ToWide(path));
    // CreateFileW does not create missing parent folders.
    std::filesystem::create_directories(file.parent_path());
    // CREATE_ALWAYS cuts an existing file to nothing, so a second Write with "" leaves an empty
    // file.
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ::CloseHandle(handle);
  }

  std::filesystem::path folder_;
  std::optional<std::wstring> previous_;
};

TEST_F(AppDataFixtureTest, ReadsTheFileOfTheOlderInstallation) {
  const std::string app_data = AppDataFolder();
  EXPECT_EQ(ToWide(app_data), folder_.wstring());
  const std::string file = LegacyPreferencesFile(app_data);
  EXPECT_TRUE(std::filesystem::path(ToWide(file)).is_absolute());

  // Nothing is written yet: a missing file is a successful result with its own status, not an
  // error.
  const common::Result<LegacyPreferencesBytes> missing = ReadLegacyPreferences(file);
  ASSERT_TRUE(missing) << missing.GetError().Text();
  EXPECT_EQ(missing->status, LegacyPreferencesBytes::Status::Missing);

  // Larger than one read, as a long domain history makes it.
  std::string fixture = "{\"legacy1.domain\":\"corp.example\",\"legacy1.remember_credentials\":true,"
                        "\"legacy1.auto_start_enabled\":false,\"legacy1.name\":\"J\xc3\xbcrgen\",\"legacy1.history\":[";
  // The entries run from "0.example" to "1999.example", 28889 bytes with quotes and commas.
  for (int i = 0; i < 2000; ++i) fixture += (i ? ",\"" : "\"") + std::to_string(i) + ".example\"";
  fixture += "]}";
  Write(file, fixture);
  const common::Result<LegacyPreferencesBytes> read = ReadLegacyPreferences(file);
  ASSERT_TRUE(read) << read.GetError().Text();
  EXPECT_EQ(read->status, LegacyPreferencesBytes::Status::Read);
  EXPECT_EQ(read->bytes, fixture);

  Write(file, "");
  const common::Result<LegacyPreferencesBytes> empty = ReadLegacyPreferences(file);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, LegacyPreferencesBytes::Status::Empty);
}

TEST_F(AppDataFixtureTest, AFolderInPlaceOfTheFileIsAnError) {
  const std::string file = LegacyPreferencesFile(AppDataFolder());
  // The last path component itself becomes a folder, so the path exists but holds no bytes to
  // read.
  std::filesystem::create_directories(std::filesystem::path(ToWide(file)));
  EXPECT_FALSE(ReadLegacyPreferences(file));
}

TEST_F(AppDataFixtureTest, NoAppDataNamesNoFile) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"APPDATA", nullptr));
  EXPECT_EQ(AppDataFolder(), "");
  EXPECT_EQ(LegacyPreferencesFile(AppDataFolder()), "");
}

}  // namespace
}  // namespace zelvane::client::windows
