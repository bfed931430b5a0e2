/*
 * Runs each task on its own thread and records how it ended. Start creates the entry and the
 * thread, the thread reports its outcome to Finish, and WaitAll wakes when the running count
 * reaches zero. Cancel reaches one task through its thread's token and StopAll reaches them all
 * through the shared root; both only ask, so a task function has to watch its token. Ended tasks
 * keep their entries, while their threads are joined by a later Start or by the destructor.
 */
#include "common/task_supervisor.h"

#include <fmt/format.h>

#include "common/duration_format.h"
#include "common/panic_logger.h"
#include "common/stack_trace.h"

namespace zelvane::common {

TaskSupervisor::TaskSupervisor(LoggerPtr log) : log_(log->WithModule("task-manager")) {}

// Waits without a time limit, so a task that ignores its stop token holds up destruction.
TaskSupervisor::~TaskSupervisor() {
  StopAll();
  std::vector<std::jthread> threads;
  {
    std::unique_lock lock(mutex_);
    for (auto& [id, entry] : entries_) {
      if (entry.thread.joinable()) threads.push_back(std::move(entry.thread));
    }
    for (auto& thread : finished_threads_) threads.push_back(std::move(thread));
  }
  // Joining outside the lock: a task that is just ending takes the lock to record its end.
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

std::uint64_t TaskSupervisor::Start(std::string name, TaskFunction function, SourceLocation caller) {
  // fetch_add returns the old value: with next_id_ at 6, the new task gets 7.
  const std::uint64_t id = next_id_.fetch_add(1) + 1;
  TaskInfo info;
  info.id = id;
  info.name = name;
  info.start_time = std::chrono::system_clock::now();
  info.function = fmt::format("{} ({}:{})", caller.function, caller.file, caller.line);
  const std::string function_text = info.function;

  std::unique_lock lock(mutex_);
  ReapFinishedLocked();
  Entry& entry = entries_[id];
  entry.info = std::move(info);
  ++running_;
  const std::stop_token root = root_.get_token();
  // mutex_ stays held until the handle is assigned, so even a task that ends at once cannot record
  // its end before its thread is in the entry.
  entry.thread = std::jthread([this, id, name, function = std::move(function), root](std::stop_token own) {
    // The task stops when its own token or the supervisor's root is cancelled.
    std::stop_source merged;
    // A callback runs right here if the stop was already requested, so a task started after
    // StopAll gets a token that is stopped from the outset. Both callbacks are declared after
    // merged and are therefore destroyed before it.
    std::stop_callback on_own(own, [&merged] { merged.request_stop(); });
    std::stop_callback on_root(root, [&merged] { merged.request_stop(); });
    const auto started = std::chrono::steady_clock::now();
    try {
      if (Error error = function(merged.get_token())) {
        log_->Error("Task failed", Any("id", id), String("name", name), Field{"error", error});
        Finish(id, TaskStatus::Failed, error.Text(), false);
      } else {
        Finish(id, TaskStatus::Finished, "", false);
      }
    } catch (...) {
      // An exception leaving the thread function would call std::terminate and end the process, so
      // it becomes a Crashed status instead.
      const std::string what = DescribeException(std::current_exception());
      std::string stack = StackTrace::Capture().Text();
      // Frames are listed innermost first, so the cut drops the outermost ones.
      if (stack.size() > 4096) stack.resize(4096);
      log_->Error("Task panicked", Any("id", id), String("name", name), String("panic", what), String("stack", stack));
      Finish(id, TaskStatus::Crashed, "panic: " + what, true);
    }
    log_->Debug("Task ended", Any("id", id), String("name", name),
                Any("runtime", std::chrono::steady_clock::now() - started));
  });
  lock.unlock();
  // Logged without the lock, so a very short task may log its end before this entry.
  log_->Debug("Task started", Any("id", id), String("name", name), String("function", function_text));
  return id;
}

void TaskSupervisor::Finish(std::uint64_t id, TaskStatus status, std::string error, bool crashed) {
  {
    std::unique_lock lock(mutex_);
    auto found = entries_.find(id);
    if (found != entries_.end()) {
      TaskInfo& info = found->second.info;
      info.status = status;
      info.last_error = std::move(error);
      if (crashed) {
        ++info.panic_count;
        info.last_panic = std::chrono::system_clock::now();
      }
    }
    // Changed under the lock, so WaitAll cannot miss it between its check and its wait.
    --running_;
  }
  all_done_.notify_all();
}

// Works across calls: threads gathered last time are joined, then those ended since are gathered
// for the next call. Joining under the lock does not deadlock, because these threads have passed
// Finish and no longer need mutex_.
void TaskSupervisor::ReapFinishedLocked() {
  // Threads of ended tasks are joined here (instantly: they have ended) so they do not pile up.
  for (auto& thread : finished_threads_) {
    if (thread.joinable()) thread.join();
  }
  finished_threads_.clear();
  for (auto& [id, entry] : entries_) {
    if (entry.info.status != TaskStatus::Running && entry.thread.joinable()) {
      finished_threads_.push_back(std::move(entry.thread));
    }
  }
}

bool TaskSupervisor::Cancel(std::uint64_t id) {
  std::shared_lock lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second.info.status != TaskStatus::Running) return false;
  // A running task's handle is still in its entry, as reaping moves only ended ones. request_stop
  // runs stop callbacks on this thread with the shared lock held, so a callback on the task's
  // token must not call Start.
  found->second.thread.request_stop();
  return true;
}

void TaskSupervisor::StopAll() { root_.request_stop(); }

// Does not ask tasks to stop, so a shutdown calls StopAll first. False means some still ran at the
// timeout; after true, a thread may still be writing its last log line.
bool TaskSupervisor::WaitAll(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return all_done_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

std::vector<TaskInfo> TaskSupervisor::Tasks() const {
  std::shared_lock lock(mutex_);
  std::vector<TaskInfo> tasks;
  for (const auto& [id, entry] : entries_) tasks.push_back(entry.info);
  return tasks;
}

std::size_t TaskSupervisor::RunningCount() const {
  std::shared_lock lock(mutex_);
  return running_;
}

std::map<std::string, std::size_t> TaskSupervisor::GetMetrics() const {
  std::shared_lock lock(mutex_);
  std::map<std::string, std::size_t> metrics{{"running", 0}, {"finished", 0}, {"crashed", 0}, {"failed", 0}};
  for (const auto& [id, entry] : entries_) {
    switch (entry.info.status) {
      case TaskStatus::Running: ++metrics["running"]; break;
      case TaskStatus::Finished: ++metrics["finished"]; break;
      case TaskStatus::Crashed: ++metrics["crashed"]; break;
      case TaskStatus::Failed: ++metrics["failed"]; break;
    }
  }
  // Ended tasks count too: 2 running, 5 finished and 1 failed give 8.
  metrics["total"] = entries_.size();
  return metrics;
}

}  // namespace zelvane::common
