/*
 * Lets a panic logger record made-up crashes, then reads back both the log entries and the report
 * files. A panic first produces an error entry; if a report path is set, a second entry says
 * whether the report could be saved. The last test moves from the free LogPanic function without
 * an installed reporter to the same function with one.
 */
#include "common/panic_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/file_logger.h"
#include "support/files.h"

namespace zelvane::common {
namespace {

using ::testing::HasSubstr;
using zelvane::testing::ReadFile;
using zelvane::testing::ReadLines;
using zelvane::testing::TempDir;

struct Fixture {
  // Must come before log, whose initializer already uses this folder; members are initialized in
  // declaration order.
  TempDir dir;
  LoggerPtr log;
  Fixture() : log(zelvane::testing::FileLogger(dir / "backend.log", "info")) {}
  std::vector<nlohmann::json> Entries() const {
    std::vector<nlohmann::json> entries;
    for (const auto& line : ReadLines(dir / "backend.log")) entries.push_back(nlohmann::json::parse(line));
    return entries;
  }
  // A missing folder counts as no reports, because iterating over it would throw.
  std::vector<std::filesystem::path> Reports() const {
    std::vector<std::filesystem::path> reports;
    if (!std::filesystem::exists(dir / "panic_reports")) return reports;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "panic_reports")) reports.push_back(entry.path());
    return reports;
  }
};

// Being volatile, it forces a real read and write after LogPanic returns, which stops the compiler
// from making that call a jump.
volatile int g_after_crash = 0;

// Not inlined, and not a tail call, so that it keeps a frame of its own.
[[gnu::noinline]] void CrashSite(const PanicLogger& panic_logger) {
  panic_logger.LogPanic("index out of range");
  g_after_crash = g_after_crash + 1;
}

// The entry's stack names the module of each frame (and its offset, off Windows); names and lines
// come in the report.
#ifdef _WIN32
constexpr const char* kCrashSiteFrame = "windows_core_tests.exe";
#else
constexpr const char* kCrashSiteFrame = "common_tests+0x";
#endif

TEST(PanicLoggerTest, WritesTheEntryAndTheReportFile) {
  Fixture fixture;
  // The constructor is not relied on to create this folder; a missing one leads to a failed
  // report.
  std::filesystem::create_directories(fixture.dir / "panic_reports");
  PanicLogger panic_logger(fixture.log, fixture.dir / "panic_reports", "1.6.0-abc1234-20250909160816");
  // Limits the detailed frames in the report to three, which the tab count below relies on.
  panic_logger.SetCallDepth(3);
  CrashSite(panic_logger);

  const auto entries = fixture.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["level"], "ERROR");
  EXPECT_EQ(entries[0]["message"], "Unhandled panic");
  EXPECT_EQ(entries[0]["panic"], "index out of range");
  EXPECT_EQ(entries[0]["app_version"], "1.6.0-abc1234-20250909160816");
  EXPECT_THAT(entries[0]["stack"].get<std::string>(), HasSubstr(kCrashSiteFrame));
  EXPECT_TRUE(std::regex_match(entries[0]["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")));
  EXPECT_EQ(entries[1]["message"], "Panic report saved");

  const auto reports = fixture.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(entries[1]["report_file"], reports[0].string());
  // The name holds a date and time to the second, which can't be known beforehand, so only its
  // shape is checked.
  EXPECT_TRUE(std::regex_match(reports[0].filename().string(), std::regex(R"(panic_\d{8}_\d{6}\.log)")));
  const std::string report = ReadFile(reports[0]);
  EXPECT_THAT(report, ::testing::StartsWith("Panic: index out of range\n\n"));
  const auto frames_at = report.find("Detailed call frames:\n");
  ASSERT_NE(frames_at, std::string::npos);
  const std::string frames = report.substr(frames_at);
  // Three tabs mean three frames, the depth set above.
  EXPECT_EQ(std::count(frames.begin(), frames.end(), '\t'), 3);  // one tab-indented location per frame
#ifndef _WIN32
  // The name is looked for only in the frames section, so CrashSite must be among the three
  // nearest frames.
  EXPECT_THAT(frames, HasSubstr("CrashSite"));
#endif
}

TEST(PanicLoggerTest, AnUnwritableReportIsLoggedAfterTheEntry) {
  Fixture fixture;
  PanicLogger panic_logger(fixture.log, fixture.dir / "missing-folder", "v");
  panic_logger.LogPanic("boom");
  const auto entries = fixture.Entries();
  // The panic entry is written first, so a failing report can't cost the log its record of the
  // crash.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["message"], "Unhandled panic");
  EXPECT_EQ(entries[1]["message"], "Failed to write panic report");
  EXPECT_TRUE(entries[1].contains("error"));
  EXPECT_THAT(entries[1]["report_file"].get<std::string>(),
              HasSubstr((std::filesystem::path("missing-folder") / "panic_").string()));
}

TEST(PanicLoggerTest, WithoutReportPathOnlyTheEntryIsWritten) {
  Fixture fixture;
  // An empty path turns the report off, so there is neither a saved nor a failed entry after the
  // first.
  PanicLogger panic_logger(fixture.log, "", "v");
  panic_logger.LogPanic("boom");
  EXPECT_EQ(fixture.Entries().size(), 1u);
}

// The process-wide crash reporter can be installed only once, so one test covers its life.
TEST(PanicLoggerTest, PackageLevelLogPanicUsesTheInstalledReporterOnceThereIsOne) {
  Fixture fixture;
  // Holds only if nothing in this process has installed a reporter before, so no other test in the
  // binary may call InitPanicLogger.
  ASSERT_EQ(InstalledPanicLogger(), nullptr);
  // Without a reporter, the entry goes to the logger passed in, with no version and no report
  // file.
  LogPanic(fixture.log, "before install");
  EXPECT_TRUE(fixture.Reports().empty());

  InitPanicLogger(fixture.log, fixture.dir / "panic_reports", "v1");
  Fixture other;
  InitPanicLogger(other.log, other.dir / "panic_reports", "v2");  // ignored
  ASSERT_NE(InstalledPanicLogger(), nullptr);
  EXPECT_EQ(InstalledPanicLogger()->ReportPath(), fixture.dir / "panic_reports");

  // Passes the other logger on purpose: once a reporter is installed, its own logger gets the
  // entry and the argument is not used.
  LogPanic(other.log, DescribeException(std::make_exception_ptr(std::runtime_error("after install"))));
  const auto entries = fixture.Entries();
  // One entry from before the install, one for the install itself, then the panic and its saved
  // report.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]["panic"], "before install");
  EXPECT_FALSE(entries[0].contains("app_version"));
  EXPECT_EQ(entries[1]["message"], "Panic logger initialized");
  EXPECT_EQ(entries[2]["panic"], "after install");
  EXPECT_EQ(entries[2]["app_version"], "v1");
  EXPECT_EQ(fixture.Reports().size(), 1u);
  // The ignored second call must not even create its folder.
  EXPECT_FALSE(std::filesystem::exists(other.dir / "panic_reports"));
}

}  // namespace
}  // namespace zelvane::common
