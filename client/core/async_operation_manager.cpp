/*
 * Keeps the runs behind the named operations and picks the one ending a caller hears of: the
 * operation's report, the time limit, or a cancel made before the start. These all go through
 * Tables::end, which removes the run, so the first wins and a later one finds nothing. Timer
 * callbacks and promises hold the tables weakly and do nothing once the manager is gone. Runs are
 * numbered because a cancelled one may still be going while a newer one has its name.
 */
#include "core/async_operation_manager.h"

#include <optional>
#include <unordered_map>

#include <QHash>

namespace zelvane::client {

OperationTimeoutException::OperationTimeoutException(const QString& name, std::chrono::milliseconds limit)
    : std::runtime_error(
          QStringLiteral("Operation %1 timed out after %2 ms").arg(name).arg(limit.count()).toStdString()),
      name_(name),
      limit_(limit) {}

struct AsyncOperationManager::Tables {
  struct Run {
    QString name;
    Clock::TimerId limitTimer = 0;
    Clock::TimerId startTimer = 0;
    bool cancelled = false;
    Start start;
    Abandon abandon;
  };

  explicit Tables(Clock& c) : clock(c) {}

  // Takes a run out of the tables; none when it had already ended.
  std::optional<Run> end(quint64 id) {
    const auto found = runs.find(id);
    if (found == runs.end()) return std::nullopt;
    Run run = std::move(found->second);
    runs.erase(found);
    // One of these may be the timer firing now, or 0 after the start step; stopTimer ignores both.
    clock.stopTimer(run.limitTimer);
    clock.stopTimer(run.startTimer);
    // A cancelled run's name may belong to a newer run by now.
    if (const auto owner = active.constFind(run.name); owner != active.cend() && *owner == id) active.erase(owner);
    // Returned by value with the tables already clear of it, so the callback can start the same
    // name again.
    return run;
  }

  Clock& clock;
  QHash<QString, quint64> active;  // name -> its run
  std::unordered_map<quint64, Run> runs;
  quint64 lastRun = 0;
};

AsyncOperationManager::AsyncOperationManager(Clock& clock) : tables_(std::make_shared<Tables>(clock)) {}

AsyncOperationManager::~AsyncOperationManager() {
  for (const auto& [id, run] : tables_->runs) {
    tables_->clock.stopTimer(run.limitTimer);
    tables_->clock.stopTimer(run.startTimer);
  }
}

bool AsyncOperationManager::begin(const QString& name, std::chrono::milliseconds limit, Start start, Abandon abandon) {
  if (tables_->active.contains(name)) return false;
  const quint64 id = ++tables_->lastRun;
  Tables::Run& run = tables_->runs[id];
  run.name = name;
  run.start = std::move(start);
  run.abandon = std::move(abandon);
  tables_->active.insert(name, id);

  const std::weak_ptr<Tables> weak = tables_;
  // The step first: with a zero limit the operation still starts before it times out.
  run.startTimer = tables_->clock.startTimer(std::chrono::milliseconds::zero(), [weak, id] {
    const std::shared_ptr<Tables> tables = weak.lock();
    if (!tables) return;
    const auto found = tables->runs.find(id);
    if (found == tables->runs.end()) return;
    found->second.startTimer = 0;
    if (found->second.cancelled) {
      if (std::optional<Tables::Run> ended = tables->end(id)) ended->abandon(false);
      return;
    }
    // Moved out: the operation may end its run (and erase it) before it returns.
    const Start run_operation = std::move(found->second.start);
    run_operation(weak, id);
  });
  // Counted from begin(), not from the operation's first step: with a 500 ms limit and a start
  // step reached after 200 ms, 300 ms remain.
  run.limitTimer = tables_->clock.startTimer(limit, [weak, id] {
    const std::shared_ptr<Tables> tables = weak.lock();
    if (!tables) return;
    if (std::optional<Tables::Run> ended = tables->end(id)) ended->abandon(true);
  });
  return true;
}

bool AsyncOperationManager::settle(const std::weak_ptr<Tables>& tables, quint64 run) {
  const std::shared_ptr<Tables> locked = tables.lock();
  return locked && locked->end(run).has_value();
}

bool AsyncOperationManager::isCancellation(const std::exception_ptr& failure) {
  // An exception_ptr can only be examined by rethrowing it. It must not be null; fail() replaces a
  // null one before it asks.
  try {
    std::rethrow_exception(failure);
  } catch (const OperationCancelledException&) {
    return true;
  } catch (...) {
    return false;
  }
}

void AsyncOperationManager::cancelOperation(const QString& name) {
  const auto found = tables_->active.constFind(name);
  if (found == tables_->active.cend()) return;
  // Read by the start step alone, so the flag has no effect on an operation already handed its
  // promise.
  tables_->runs.at(*found).cancelled = true;
  tables_->active.erase(found);
}

bool AsyncOperationManager::isActive(const QString& name) const { return tables_->active.contains(name); }

}  // namespace zelvane::client
