#include "windows/wintun_library.h"

#include <gtest/gtest.h>

#include "standin.h"

namespace zelvane::platform::windows {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WintunStandin;

TEST(FindWintunDLL, TakesTheFirstExistingPlaceInOrder) {
  TempDir root;
  const char* const places[] = {"configured", "executable", "working", "program", "system"};
  // The folders exist from the start but stay empty, so a place is passed over for lack of the
  // file, not of the folder.
  for (const char* place : places) fs::create_directories(root / place);
  const WintunSearch search{.configured_path = root / "configured" / "custom.dll",
                            .executable_folder = root / "executable",
                            .working_folder = root / "working",
                            .program_folder = root / "program",
                            .system_folder = root / "system"};
  const auto mark = [&](const fs::path& file) { testing::WriteFile(file, "MZ"); };

  EXPECT_EQ(FindWintunDLL(search).GetError().Text(), "wintun.dll not found");
  // Filled from the last place to the first: each newly present one must win.
  const fs::path expected[] = {root / "system" / "wintun.dll", root / "program" / "wintun.dll",
                               root / "working" / "wintun.dll", root / "executable" / "wintun.dll",
                               root / "configured" / "custom.dll"};
  // The files accumulate: in the third pass the system, program and working folders all hold one,
  // and the working folder must win. Each pass therefore proves precedence over the places filled
  // before it.
  for (const fs::path& file : expected) {
    mark(file);
    auto found = FindWintunDLL(search);
    ASSERT_TRUE(found) << found.GetError().Text();
    EXPECT_EQ(*found, file);
  }
}

TEST(FindWintunDLL, AConfiguredPathThatDoesNotExistFallsThroughToTheExecutableFolder) {
  TempDir root;
  testing::WriteFile(root / "wintun.dll", "MZ");
  auto found = FindWintunDLL({.configured_path = root / "missing" / "wintun.dll", .executable_folder = root.Path()});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, root / "wintun.dll");
}

TEST(FindWintunDLL, TheProcessPlacesComeFromItsEnvironmentAndExecutable) {
  ::SetEnvironmentVariableW(L"WINTUN_DLL_PATH", L"C:\\somewhere\\wintun.dll");
  ::SetEnvironmentVariableW(L"SystemRoot", L"C:\\windows");
  // The values are read here, while both variables are set; the configured path is then cleared so
  // that it does not linger in the test process.
  const WintunSearch search = WintunSearch::OfThisProcess();
  ::SetEnvironmentVariableW(L"WINTUN_DLL_PATH", nullptr);
  EXPECT_EQ(search.configured_path, fs::path(L"C:\\somewhere\\wintun.dll"));
  EXPECT_EQ(search.executable_folder, testing::TestProgramFolder());
  EXPECT_EQ(search.working_folder, fs::current_path());
  EXPECT_EQ(search.program_folder, fs::path(L"C:\\Program Files (x86)\\Zelvane"));
  EXPECT_EQ(search.system_folder, fs::path(L"C:\\windows\\System32"));
}

TEST(WinTun, LoadsTheLibraryAndResolvesEveryExport) {
  WintunStandin standin;
  auto library = WinTun::Load({.configured_path = standin.Path()});
  ASSERT_TRUE(library) << library.GetError().Text();
  EXPECT_EQ((*library)->Path(), standin.Path());
  EXPECT_EQ((*library)->GetRunningDriverVersion(), 0x0000000Eu);
  EXPECT_TRUE((*library)->HasDeleteAdapter());
  EXPECT_FALSE((*library)->HasSetLogger());  // optional: its absence is no failure
}

TEST(WinTun, LoadFailuresNameTheirCauseAndReleaseTheLibrary) {
  WintunStandin without_start_session(L"wintun_standin_incomplete.dll");
  TempDir not_a_library;
  testing::WriteFile(not_a_library / "wintun.dll", "not a library");
  TempDir empty;

  auto missing_export = WinTun::Load({.configured_path = without_start_session.Path()});
  ASSERT_FALSE(missing_export);
  // A search with rfind from position 0 can only match at the start, so this is a prefix test.
  // What follows the colon is left open.
  EXPECT_EQ(missing_export.GetError().Text().rfind("failed to find WintunStartSession: ", 0), 0u)
      << missing_export.GetError().Text();

  auto bad_file = WinTun::Load({.configured_path = not_a_library / "wintun.dll"});
  ASSERT_FALSE(bad_file);
  const std::string prefix = "failed to load wintun.dll from " + (not_a_library / "wintun.dll").string() + ": ";
  EXPECT_EQ(bad_file.GetError().Text().rfind(prefix, 0), 0u) << bad_file.GetError().Text();

  // With one empty folder to search, the load fails before any library is opened, and the search's
  // own error appears after the prefix.
  auto none = WinTun::Load({.executable_folder = empty.Path()});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.GetError().Text(), "failed to find wintun.dll: wintun.dll not found");
}

TEST(WinTun, TheLibraryIsReleasedWithTheInstance) {
  TempDir folder;
  fs::copy_file(testing::TestProgramFolder() / "wintun_standin.dll", folder / "wintun.dll");
  {
    auto library = WinTun::Load({.executable_folder = folder.Path()});
    ASSERT_TRUE(library) << library.GetError().Text();
    // GetModuleHandleW adds no reference, so asking does not keep the library loaded.
    EXPECT_NE(::GetModuleHandleW((folder / "wintun.dll").c_str()), nullptr);
  }
  EXPECT_EQ(::GetModuleHandleW((folder / "wintun.dll").c_str()), nullptr);
  // And after a failed load: the incomplete stand-in must not stay loaded either.
  TempDir incomplete;
  fs::copy_file(testing::TestProgramFolder() / "wintun_standin_incomplete.dll", incomplete / "wintun.dll");
  // A failed load returns no instance whose destructor could free the library, so Load must free
  // it itself.
  EXPECT_FALSE(WinTun::Load({.executable_folder = incomplete.Path()}));
  EXPECT_EQ(::GetModuleHandleW((incomplete / "wintun.dll").c_str()), nullptr);
}

}  // namespace
}  // namespace zelvane::platform::windows
