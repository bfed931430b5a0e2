#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/logger.h"
#include "common/source_location.h"

namespace zelvane::common {

enum class TaskStatus : int { Running = 0, Finished = 2, Crashed = 3, Failed = 4 };

// The record of one started task, kept for the life of the supervisor.
struct TaskInfo {
  std::uint64_t id = 0;
  std::string name;
  std::chrono::system_clock::time_point start_time;
  std::string function;  // "<function> (<file>:<line>)" of the code that started it
  TaskStatus status = TaskStatus::Running;
  int panic_count = 0;
  std::chrono::system_clock::time_point last_panic;
  std::string last_error;  // the error returned, or "panic: <what>" for a crash
};

// Runs named background tasks, each on a thread of its own with a stop token (its cancellable
// context, cancelled by Stop() or the task's own Cancel). An exception that escapes a task is its
// crash: recorded, logged with the stack, and the process goes on.
//
// Thread-safe. The destructor stops every task and waits for them.
class TaskSupervisor {
 public:
  using TaskFunction = std::function<Error(std::stop_token)>;

  explicit TaskSupervisor(LoggerPtr log);
  ~TaskSupervisor();
  TaskSupervisor(const TaskSupervisor&) = delete;
  TaskSupervisor& operator=(const TaskSupervisor&) = delete;

  // Starts `function` as task `name`; ids count from 1.
  std::uint64_t Start(std::string name, TaskFunction function, SourceLocation caller = SourceLocation::Current());

  // Asks one task to stop; false when it is unknown or already ended.
  bool Cancel(std::uint64_t id);
  // Asks every task to stop (the root context is cancelled; later tasks start cancelled).
  void StopAll();
  // Waits until no task runs, at most `timeout`; true when none runs.
  bool WaitAll(std::chrono::milliseconds timeout);

  std::vector<TaskInfo> Tasks() const;
  std::size_t RunningCount() const;
  // Tasks per status: {"running", "finished", "crashed", "failed", "total"}.
  std::map<std::string, std::size_t> GetMetrics() const;

 private:
  struct Entry {
    TaskInfo info;
    std::jthread thread;
  };
  void Finish(std::uint64_t id, TaskStatus status, std::string error, bool crashed);
  void ReapFinishedLocked();

  LoggerPtr log_;
  std::atomic<std::uint64_t> next_id_{0};
  mutable std::shared_mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
  std::vector<std::jthread> finished_threads_;  // ended threads still to be joined
  std::stop_source root_;
  std::size_t running_ = 0;
  std::condition_variable_any all_done_;
};

}  // namespace zelvane::common
