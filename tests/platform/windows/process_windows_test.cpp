// The process facts on Windows, under Wine.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/process_stats.h"
#include "standin.h"

namespace zelvane::platform {
namespace {

TEST(WindowsProcess, ExecutableAndStateFolder) {
  auto path = ExecutablePath();
  ASSERT_TRUE(path) << path.GetError().Text();
  EXPECT_EQ(path->filename(), "windows_platform_tests.exe");
  EXPECT_EQ(path->parent_path(), std::filesystem::canonical(testing::TestProgramFolder()));
  EXPECT_EQ(StateDirectory(), path->parent_path() / "state");
}

TEST(WindowsProcess, OneHolderOfTheHostStateLockAtATime) {
  {
    auto first = LockHostState();
    ASSERT_TRUE(first) << first.GetError().Text();
    auto second = LockHostState();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.GetError().Text(),
              "another instance is running (" + (StateDirectory() / "instance.lock").string() + ")");
  }
  EXPECT_TRUE(LockHostState());  // released with its holder
  std::filesystem::remove_all(StateDirectory());
}

TEST(WindowsProcess, SamplesCountThisProcessThreadsAndMemory) {
  auto before = SampleProcess();
  ASSERT_TRUE(before);
  EXPECT_GT(before->memory_used, 0u);
  EXPECT_GT(before->memory_total, 0u);
  std::vector<std::jthread> threads;
  std::atomic<bool> release{false};
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  auto during = SampleProcess();
  release = true;
  ASSERT_TRUE(during);
  // This thread and the three above at least. Not "before + 3": the system (Wine in CI) starts and
  // ends threads of its own between two samples.
  EXPECT_GE(during->threads, 4u);
}

}  // namespace
}  // namespace zelvane::platform
