/*
 * Runs the task supervisor, the byte pools and the performance monitor, and checks what they
 * report about themselves afterwards. The supervisor tests start short tasks, wait for them with a
 * time limit and then read the task list, the running count or the log. The pool tests follow one
 * buffer through return and reuse, and look up the global pools by name. The monitor test feeds in
 * fixed samples in place of real process figures, so the derived values can be stated exactly.
 * Background work must have ended, or be polled for, before its results are read.
 */
#include "common/task_supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/byte_pool.h"
#include "common/performance_monitor.h"
#include "support/file_logger.h"
#include "support/files.h"

namespace zelvane::common {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The directory is declared before the logger because members are initialised in that order and
// the log path is built from it. Destruction runs in reverse, so the fixture lets go of its logger
// before the directory goes.
struct SupervisorFixture {
  zelvane::testing::TempDir dir;
  LoggerPtr log;
  SupervisorFixture() : log(zelvane::testing::FileLogger(dir / "tasks.log")) {}
  std::string LogText() const { return zelvane::testing::ReadFile(dir / "tasks.log"); }
};

TEST(TaskSupervisorTest, RecordsHowEachTaskEndedAndNumbersThemFromOne) {
  SupervisorFixture fixture;
  TaskSupervisor supervisor(fixture.log);
  const auto finished = supervisor.Start("finishes", [](std::stop_token) { return Error(); });
  const auto failed = supervisor.Start("fails", [](std::stop_token) { return MakeError("socket closed"); });
  // An exception that leaves the task body is caught by the supervisor and recorded as Crashed,
  // which is kept apart from Failed, an error the task returned.
  const auto crashed = supervisor.Start("crashes", [](std::stop_token) -> Error { throw std::runtime_error("boom"); });
  EXPECT_EQ(finished, 1u);
  EXPECT_EQ(failed, 2u);
  EXPECT_EQ(crashed, 3u);
  // Statuses are final only once the tasks have ended, so this wait must come before the list is
  // read.
  ASSERT_TRUE(supervisor.WaitAll(5s));

  const auto tasks = supervisor.Tasks();
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0].status, TaskStatus::Finished);
  EXPECT_EQ(tasks[1].status, TaskStatus::Failed);
  EXPECT_EQ(tasks[1].last_error, "socket closed");
  EXPECT_EQ(tasks[2].status, TaskStatus::Crashed);
  // The stored error carries the prefix "panic: ", while the log's panic field, checked below,
  // holds the bare exception text.
  EXPECT_EQ(tasks[2].last_error, "panic: boom");
  EXPECT_EQ(tasks[2].panic_count, 1);
  // The function field names the source file where the task was started, not the task's label.
  EXPECT_THAT(tasks[0].function, HasSubstr("task_supervisor_test.cpp:"));
  EXPECT_EQ(supervisor.GetMetrics().at("crashed"), 1u);

  const std::string log = fixture.LogText();
  EXPECT_THAT(log, HasSubstr(R"("message":"Task panicked")"));
  EXPECT_THAT(log, HasSubstr(R"("panic":"boom")"));
  EXPECT_THAT(log, HasSubstr(R"("message":"Task failed")"));
  EXPECT_THAT(log, HasSubstr(R"("module":"task-manager")"));
}

TEST(TaskSupervisorTest, StopReachesRunningAndLaterTasks) {
  SupervisorFixture fixture;
  TaskSupervisor supervisor(fixture.log);
  // Ends only when its own token is signalled, so a task that finishes proves that the stop
  // request reached it.
  const auto wait_for_stop = [](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    return Error();
  };
  const auto single = supervisor.Start("cancelled alone", wait_for_stop);
  supervisor.Start("stopped with all", wait_for_stop);
  EXPECT_TRUE(supervisor.Cancel(single));
  // The wait must time out because the second task still runs. Its 50 ms also give the cancelled
  // task, which polls every 1 ms, time to leave the running count.
  EXPECT_FALSE(supervisor.WaitAll(50ms));
  EXPECT_EQ(supervisor.RunningCount(), 1u);
  supervisor.StopAll();
  ASSERT_TRUE(supervisor.WaitAll(5s));
  // A task started after StopAll gets a token that is already stopped; otherwise it would loop
  // forever and the wait below would fail.
  supervisor.Start("starts cancelled", wait_for_stop);
  EXPECT_TRUE(supervisor.WaitAll(5s));
  EXPECT_FALSE(supervisor.Cancel(single));
}

TEST(BytePoolTest, KeepsOnlyBuffersOfItsSizeAndHandsThemBackZeroed) {
  BytePool pool("small", 1024);
  // A buffer of 1000 bytes does not fit a pool of 1024, so it is dropped and not counted: puts is
  // 1 at the end, and the first Get is a miss.
  pool.Put(PoolBuffer(1000, 7));
  PoolBuffer first = pool.Get();
  EXPECT_EQ(first.size(), 1024u);
  // Dirties the buffer so that the zero check below can only pass if the pool cleared it.
  std::fill(first.begin(), first.end(), std::uint8_t{9});
  const auto* memory = first.data();
  pool.Put(std::move(first));
  PoolBuffer again = pool.Get();
  EXPECT_EQ(again.data(), memory);
  EXPECT_TRUE(std::all_of(again.begin(), again.end(), [](std::uint8_t b) { return b == 0; }));

  const auto metrics = pool.GetMetrics();
  // Two gets, the first a miss that created a buffer and the second a hit on the returned one,
  // give a hit ratio of 1/2 = 0.5.
  EXPECT_EQ(metrics["gets"], 2);
  EXPECT_EQ(metrics["puts"], 1);
  EXPECT_EQ(metrics["hits"], 1);
  EXPECT_EQ(metrics["misses"], 1);
  EXPECT_EQ(metrics["created"], 1);
  EXPECT_DOUBLE_EQ(metrics["hit_ratio"].get<double>(), 0.5);
  pool.Reset();
  EXPECT_EQ(pool.GetMetrics()["gets"], 0);
}

TEST(BytePoolTest, GlobalPoolsHaveTheirFixedSizes) {
  InitGlobalPools(nullptr);
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{
           {"small", 1024}, {"medium", 4096}, {"large", 65536}, {"packet", 2048}}) {
    ASSERT_NE(GlobalPool(name), nullptr) << name;
    EXPECT_EQ(GlobalPool(name)->Size(), size);
  }
  EXPECT_EQ(GlobalPool("absent"), nullptr);
  EXPECT_EQ(GlobalPoolMetrics()["total_pools"], 4);
}

TEST(PerformanceMonitorTest, SamplesTheProcessAndKeepsTheEnginesFigures) {
  SupervisorFixture fixture;
  PerformanceMonitor monitor(fixture.log, [] { return std::optional<ProcessSample>(ProcessSample{300, 1200, 100, 400, 5}); }, 10ms);
  monitor.AddCollector({"engine", [] { return std::map<std::string, nlohmann::json>{{"queue", 3}}; }});
  EXPECT_FALSE(monitor.Snapshot().gc_pause_avg.has_value());
  monitor.Start();
  // Waits up to about a second (500 x 2 ms) for the first sample; a task count of 0 means that
  // none has arrived, since the sampler reports 5.
  for (int i = 0; i < 500 && monitor.Snapshot().task_count == 0; ++i) std::this_thread::sleep_for(2ms);
  monitor.Stop();
  const Metrics metrics = monitor.Snapshot();
  EXPECT_EQ(metrics.memory_used, 300u);
  // 300 used of 1200 is 25 percent.
  EXPECT_DOUBLE_EQ(metrics.memory_percent, 25.0);
  EXPECT_EQ(metrics.task_count, 5u);
  // A collector's name and its key are joined with an underscore: "engine" and "queue" give
  // "engine_queue".
  EXPECT_EQ(metrics.custom.at("engine_queue"), 3);
  EXPECT_FALSE(metrics.gc_count.has_value());

  // Custom values, counters and requests are recorded by the caller, so they still work after
  // Stop.
  monitor.SetCustom("connection_state", 5);
  monitor.IncrementCounter("packets_sent");
  monitor.IncrementCounter("packets_sent");
  monitor.RecordRequest(250ms, true);
  const Metrics after = monitor.Snapshot();
  EXPECT_EQ(after.custom.at("packets_sent"), 2);
  EXPECT_EQ(after.request_count, 1u);
  EXPECT_EQ(after.error_count, 1u);
  // With a single request the average is that request's own time, 250 ms.
  EXPECT_EQ(monitor.GetSummary()["response_time_avg"], "250ms");
  EXPECT_THAT(fixture.LogText(), HasSubstr(R"("message":"Starting performance monitor")"));
}

}  // namespace
}  // namespace zelvane::common
