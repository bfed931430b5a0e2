#pragma once

// Named operations with a time limit each. A slow step of a UI service (a backend call, a storage
// write) runs under a name; while it runs, another start under the same name is refused. On the
// UI thread only; timing comes from the injected Clock.
//
//   manager.executeNonBlocking<Server>(
//       [&](AsyncOperationManager::OperationPromise<Server> promise) {
//         api.connect(id, [promise](Server s) mutable { promise.finish(s); });
//       },
//       "connect", 30s, [&](OperationResult<Server> result) { ... });
//
// Life of one start:
//   1. refused at once (returns false, `done` is never called) when the name is active;
//   2. else the name is active and its time limit starts;
//   3. in a later step of the event loop: when the name was cancelled by then, `done` gets none and
//      the operation never runs; otherwise the operation runs and is handed its promise;
//   4. `done` is called exactly once, with whatever comes first: the operation's value, its failure
//      (an OperationCancelledException from it gives none), or an OperationTimeoutException when
//      the limit expires. What the operation reports after that is dropped. The name is free
//      again from that moment.
// cancelOperation frees a name at once. An operation not yet started then never starts; one
// already running is no longer tracked (a new start of its name may run beside it), its result
// still reaches its caller, and its time limit still applies.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include <QString>

#include "core/clock.h"

namespace zelvane::client {

// An operation's way of saying it was cancelled; its caller receives none.
class OperationCancelledException : public std::runtime_error {
 public:
  OperationCancelledException() : std::runtime_error("Operation cancelled") {}
};

// The failure a caller receives when its operation outlived its time limit.
class OperationTimeoutException : public std::runtime_error {
 public:
  OperationTimeoutException(const QString& name, std::chrono::milliseconds limit);
  const QString& name() const { return name_; }
  std::chrono::milliseconds limit() const { return limit_; }

 private:
  QString name_;
  std::chrono::milliseconds limit_;
};

// What a caller receives: none (refused by cancellation), a value, or a failure.
// For T = void the value is std::monostate.
template <typename T>
class OperationResult {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  static OperationResult none() { return OperationResult(); }
  static OperationResult of(Value value) { return OperationResult(std::in_place_index<1>, std::move(value)); }
  static OperationResult failed(std::exception_ptr failure) {
    return OperationResult(std::in_place_index<2>, std::move(failure));
  }

  bool isNone() const { return state_.index() == 0; }
  bool hasValue() const { return state_.index() == 1; }
  bool hasFailed() const { return state_.index() == 2; }
  // Only when hasValue().
  const Value& value() const { return std::get<1>(state_); }
  // Only when hasFailed().
  std::exception_ptr failure() const { return std::get<2>(state_); }
  bool timedOut() const {
    if (!hasFailed() || !failure()) return false;
    try {
      std::rethrow_exception(failure());
    } catch (const OperationTimeoutException&) {
      return true;
    } catch (...) {
      return false;
    }
  }

 private:
  template <typename... Args>
  explicit OperationResult(Args&&... args) : state_(std::forward<Args>(args)...) {}

  std::variant<std::monostate, Value, std::exception_ptr> state_;
};

class AsyncOperationManager {
 private:
  struct Tables;

 public:
  // Handed to a running operation; copies share one end, and only the first report counts.
  template <typename T>
  class OperationPromise {
   public:
    using Value = typename OperationResult<T>::Value;

    void finish(Value value = Value{}) { deliver(OperationResult<T>::of(std::move(value))); }
    void fail(std::exception_ptr failure) {
      if (!failure) failure = std::make_exception_ptr(std::runtime_error("Operation failed without a cause"));
      deliver(isCancellation(failure) ? OperationResult<T>::none() : OperationResult<T>::failed(std::move(failure)));
    }

   private:
    friend class AsyncOperationManager;
    using Done = std::function<void(OperationResult<T>)>;
    OperationPromise(std::weak_ptr<Tables> tables, quint64 run, std::shared_ptr<Done> done)
        : tables_(std::move(tables)), run_(run), done_(std::move(done)) {}
    void deliver(OperationResult<T> result) {
      if (settle(tables_, run_)) (*done_)(std::move(result));
    }

    std::weak_ptr<Tables> tables_;
    quint64 run_;
    std::shared_ptr<Done> done_;
  };

  template <typename T>
  using Operation = std::function<void(OperationPromise<T>)>;
  template <typename T>
  using Done = std::function<void(OperationResult<T>)>;

  // `clock` outlives the manager.
  explicit AsyncOperationManager(Clock& clock);
  // Operations still pending are dropped: their callers are not called.
  ~AsyncOperationManager();
  AsyncOperationManager(const AsyncOperationManager&) = delete;
  AsyncOperationManager& operator=(const AsyncOperationManager&) = delete;

  // See the top of this file. Returns whether the operation was taken (false: `name` is active).
  // An exception thrown by `operation` itself counts as its failure.
  template <typename T>
  bool executeNonBlocking(Operation<T> operation, const QString& name, std::chrono::milliseconds limit, Done<T> done) {
    auto shared = std::make_shared<Done<T>>(std::move(done));
    return begin(
        name, limit,
        [operation = std::move(operation), shared](std::weak_ptr<Tables> tables, quint64 run) {
          OperationPromise<T> promise(std::move(tables), run, shared);
          try {
            operation(promise);
          } catch (...) {
            promise.fail(std::current_exception());
          }
        },
        [shared, name, limit](bool timedOut) {
          (*shared)(timedOut
                        ? OperationResult<T>::failed(std::make_exception_ptr(OperationTimeoutException(name, limit)))
                        : OperationResult<T>::none());
        });
  }

  void cancelOperation(const QString& name);
  bool isActive(const QString& name) const;

 private:
  using Start = std::function<void(std::weak_ptr<Tables>, quint64)>;
  // Called when a run ends without its operation's report: true = time-out, false = cancelled.
  using Abandon = std::function<void(bool timedOut)>;

  bool begin(const QString& name, std::chrono::milliseconds limit, Start start, Abandon abandon);
  // Ends a run on its operation's report; false when it had already ended.
  static bool settle(const std::weak_ptr<Tables>& tables, quint64 run);
  static bool isCancellation(const std::exception_ptr& failure);

  std::shared_ptr<Tables> tables_;
};

}  // namespace zelvane::client
