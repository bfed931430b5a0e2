/*
 * Writes small pieces into a log file with a tiny size limit and checks which backups appear, what
 * they hold and which are pruned. A write that would pass the limit first moves the current file
 * to a backup named after the time of rotation, then starts a new file. Most tests supply the
 * clock by hand, so the backup names are exact.
 */
#include "common/rotating_file_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/files.h"

namespace zelvane::common {
namespace {

using namespace std::chrono;
using zelvane::testing::ReadFile;
using zelvane::testing::TempDir;
using zelvane::testing::WriteFile;

// Sorted because directory iteration has no fixed order; for backups of one log, name order is
// also time order.
std::vector<std::string> FileNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A clock the test moves by hand.
struct ManualClock {
  SystemTime now = sys_days{year{2025} / 9 / 9} + hours{8} + minutes{4} + seconds{29} + milliseconds{123};
  std::function<SystemTime()> Function() {
    // Captures this, so the clock must outlive the writer and stay in place. Later changes to now
    // are seen by the writer.
    return [this] { return now; };
  }
};

TEST(RotatingFileWriterTest, RotatesBeforeAWriteThatWouldPassTheLimit) {
  TempDir dir;
  ManualClock clock;
  RotatingFileWriter writer({.path = dir / "backend.log", .max_bytes = 10, .now = clock.Function()});
  ASSERT_FALSE(writer.Write("12345\n"));
  ASSERT_FALSE(writer.Write("6789\n"));  // 11 bytes would pass 10: rotate first
  clock.now += seconds(1);
  // The 5 bytes already there are moved to a backup stamped :30, and the 17 bytes then go whole
  // into the new file without being split.
  ASSERT_FALSE(writer.Write("abcdefghijklmnop\n"));  // larger than the limit on its own: still written

  EXPECT_THAT(FileNames(dir.Path()), ::testing::ElementsAre("backend-2025-09-09T08-04-29.123.log",
                                                             "backend-2025-09-09T08-04-30.123.log", "backend.log"));
  EXPECT_EQ(ReadFile(dir / "backend-2025-09-09T08-04-29.123.log"), "12345\n");
  EXPECT_EQ(ReadFile(dir / "backend-2025-09-09T08-04-30.123.log"), "6789\n");
  EXPECT_EQ(ReadFile(dir / "backend.log"), "abcdefghijklmnop\n");
}

TEST(RotatingFileWriterTest, AppendsToAnExistingFileAndCountsItsSize) {
  TempDir dir;
  WriteFile(dir / "backend.log", "0123456789");
  // The 10 bytes found on opening count: 10 + 3 = 13 passes 12, so the old content becomes a
  // backup before the write.
  RotatingFileWriter writer({.path = dir / "backend.log", .max_bytes = 12});
  ASSERT_FALSE(writer.Write("abc"));
  EXPECT_EQ(FileNames(dir.Path()).size(), 2u);
  EXPECT_EQ(ReadFile(dir / "backend.log"), "abc");
}

TEST(RotatingFileWriterTest, RotationsInTheSameMillisecondKeepEveryBackup) {
  TempDir dir;
  ManualClock clock;
  RotatingFileWriter writer({.path = dir / "backend.log", .max_bytes = 4, .now = clock.Function()});
  // The clock stands still, so three rotations want the same name. Each takes the next free
  // millisecond, .123, .124 and .125, and no backup is overwritten.
  for (const char* data : {"aaaa", "bbbb", "cccc", "dddd"}) ASSERT_FALSE(writer.Write(data));
  EXPECT_THAT(FileNames(dir.Path()),
              ::testing::ElementsAre("backend-2025-09-09T08-04-29.123.log", "backend-2025-09-09T08-04-29.124.log",
                                     "backend-2025-09-09T08-04-29.125.log", "backend.log"));
  EXPECT_EQ(ReadFile(dir / "backend-2025-09-09T08-04-29.125.log"), "cccc");
}

TEST(RotatingFileWriterTest, PrunesBeyondMaxBackupsKeepingTheNewest) {
  TempDir dir;
  ManualClock clock;
  RotatingFileWriter writer({.path = dir / "backend.log", .max_bytes = 4, .max_backups = 2, .now = clock.Function()});
  // The first write needs no rotation; the other four leave backups stamped :30 to :33, and the
  // clock ends at :34.
  for (const char* data : {"1111", "2222", "3333", "4444", "5555"}) {
    ASSERT_FALSE(writer.Write(data));
    clock.now += seconds(1);
  }
  // These two are placed before the last rotation, so its pruning meets them. They must neither be
  // deleted nor counted among the two backups.
  WriteFile(dir / "backend-notatime.log", "not a backup");
  WriteFile(dir / "other-2025-09-09T08-04-29.123.log", "another base name");
  // Moves "5555" to the :34 backup, so :33 and :34 are the two kept.
  ASSERT_FALSE(writer.Write("6666"));
  EXPECT_THAT(FileNames(dir.Path()),
              ::testing::ElementsAre("backend-2025-09-09T08-04-33.123.log", "backend-2025-09-09T08-04-34.123.log",
                                     "backend-notatime.log", "backend.log", "other-2025-09-09T08-04-29.123.log"));
  EXPECT_EQ(ReadFile(dir / "backend-2025-09-09T08-04-34.123.log"), "5555");
}

TEST(RotatingFileWriterTest, PrunesBackupsOlderThanMaxAge) {
  TempDir dir;
  ManualClock clock;
  WriteFile(dir / "backend-2025-08-01T00-00-00.000.log", "old");
  WriteFile(dir / "backend-2025-09-01T00-00-00.000.log", "recent");
  // With the clock at 9 September, 28 days reach back to 12 August. Both old files have just been
  // written, so their age must come from the name and not from the file's own time.
  RotatingFileWriter writer({.path = dir / "backend.log", .max_bytes = 4, .max_age_days = 28, .now = clock.Function()});
  ASSERT_FALSE(writer.Write("aaaa"));
  ASSERT_FALSE(writer.Write("bbbb"));
  EXPECT_THAT(FileNames(dir.Path()),
              ::testing::ElementsAre("backend-2025-09-01T00-00-00.000.log", "backend-2025-09-09T08-04-29.123.log",
                                     "backend.log"));
}

}  // namespace
}  // namespace zelvane::common
