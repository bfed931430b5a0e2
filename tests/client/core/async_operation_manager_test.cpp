// Named operations on a manual clock: how each ends, duplicate starts, cancelling before and
// after the start, and a manager that goes away with operations pending.

#include "core/async_operation_manager.h"

#include <optional>
#include <stdexcept>

#include <QTest>

#include "core/errors/api_exception.h"
#include "support/manual_clock.h"

namespace zelvane::client {
namespace {

using namespace std::chrono_literals;
using Promise = AsyncOperationManager::OperationPromise<int>;
using Result = OperationResult<int>;

// The table carries both enums as int: Ending is cast back to pick what the operation does, while
// Outcome is compared as int with what outcomeOf makes of the result.
enum class Ending { Value, Failure, CancelledByItself, Throws, OutlivesLimit };
enum class Outcome { Value, Failure, None, TimedOut };

// The order matters: a result without a value is asked for isNone first and for timedOut only
// after that, so Failure is what remains when none of the three checks holds.
Outcome outcomeOf(const Result& result) {
  if (result.hasValue()) return Outcome::Value;
  if (result.isNone()) return Outcome::None;
  return result.timedOut() ? Outcome::TimedOut : Outcome::Failure;
}

// Records every call of a caller's `done`, and the promise of the operation it ran.
struct Caller {
  // The callback captures this, so the Caller must not move or die while a call can still come.
  // Several tests declare it after the manager, so it is destroyed first with an operation still
  // pending; that relies on a destroyed manager calling no one, which the last test checks.
  AsyncOperationManager::Done<int> done() {
    return [this](Result result) { results.push_back(std::move(result)); };
  }
  // Keeps the promise instead of ending it, so the test decides when and how the operation ends.
  AsyncOperationManager::Operation<int> operation() {
    return [this](Promise started) {
      ++runs;
      promise = started;
    };
  }
  // Returns the manager's answer: false when the name is already taken. The limit is counted on
  // the manual clock, so the default second passes only through advance().
  bool start(AsyncOperationManager& manager, const QString& name, std::chrono::milliseconds limit = 1s) {
    return manager.executeNonBlocking<int>(operation(), name, limit, done());
  }

  int runs = 0;
  // Empty until the operation has run, so a test must call clock.runDue() before it dereferences
  // this.
  std::optional<Promise> promise;
  std::vector<Result> results;
};

}  // namespace

class AsyncOperationManagerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void eachEnding_data() {
    QTest::addColumn<int>("ending");
    QTest::addColumn<int>("outcome");
    QTest::newRow("value") << int(Ending::Value) << int(Outcome::Value);
    QTest::newRow("failure") << int(Ending::Failure) << int(Outcome::Failure);
    QTest::newRow("cancelled by the operation") << int(Ending::CancelledByItself) << int(Outcome::None);
    QTest::newRow("operation throws") << int(Ending::Throws) << int(Outcome::Failure);
    QTest::newRow("outlives its limit") << int(Ending::OutlivesLimit) << int(Outcome::TimedOut);
  }
  // Starts one operation, lets the clock run its step, ends it in the way of the row, and then
  // checks what must hold after each ending: one result, a free name and no timer.
  void eachEnding() {
    QFETCH(int, ending);
    QFETCH(int, outcome);
    testing::ManualClock clock;
    AsyncOperationManager manager(clock);
    std::vector<Result> results;
    std::optional<Promise> promise;
    const bool taken = manager.executeNonBlocking<int>(
        [&](Promise started) {
          promise = started;
          // The promise is stored before the throw, so the late reports at the end of the test
          // have a promise to go through in this row too.
          if (Ending(ending) == Ending::Throws) throw ApiException(1004, QStringLiteral("connection_failed"), {});
        },
        QStringLiteral("connect"), 500ms, [&](Result result) { results.push_back(std::move(result)); });
    QVERIFY(taken);
    QVERIFY(!promise);  // not inside the call
    clock.runDue();
    QVERIFY(promise);
    switch (Ending(ending)) {
      case Ending::Value:
        promise->finish(7);
        break;
      case Ending::Failure:
        promise->fail(std::make_exception_ptr(std::runtime_error("refused")));
        break;
      case Ending::CancelledByItself:
        // This exception type is what turns a failure into a result for which isNone() holds; the
        // runtime_error above stays an ordinary failure.
        promise->fail(std::make_exception_ptr(OperationCancelledException()));
        break;
      // Nothing to do here: the exception left the operation during runDue(), and that already
      // ended it.
      case Ending::Throws:
        break;
      case Ending::OutlivesLimit:
        // The limit is 500ms: after 499ms the operation is still active without a result, and one
        // more millisecond reaches the limit exactly.
        clock.advance(499ms);
        QVERIFY(results.empty());
        QVERIFY(manager.isActive(QStringLiteral("connect")));
        clock.advance(1ms);
        break;
    }
    QCOMPARE(results.size(), 1u);
    QCOMPARE(int(outcomeOf(results[0])), outcome);
    if (results[0].hasValue()) QCOMPARE(results[0].value(), 7);
    QVERIFY(!manager.isActive(QStringLiteral("connect")));
    // An operation that ends early must take its time-limit timer with it, or one would still be
    // pending here.
    QCOMPARE(clock.pendingTimers(), 0u);
    // A report after the end is dropped.
    promise->finish(8);
    promise->fail(std::make_exception_ptr(std::runtime_error("late")));
    QCOMPARE(results.size(), 1u);
  }

  // The exception must arrive with its own type and code. Another type would not match the catch
  // below and would escape from the test.
  void theFailureReachesTheCaller() {
    testing::ManualClock clock;
    AsyncOperationManager manager(clock);
    Caller caller;
    caller.start(manager, QStringLiteral("login"));
    clock.runDue();
    caller.promise->fail(std::make_exception_ptr(ApiException::createOpenACKError(2105, QStringLiteral("x"))));
    QCOMPARE(caller.results.size(), 1u);
    try {
      std::rethrow_exception(caller.results[0].failure());
    } catch (const ApiException& failure) {
      QCOMPARE(failure.code(), 2105);
    }
  }

  void aSecondStartOfARunningNameIsRefused() {
    testing::ManualClock clock;
    AsyncOperationManager manager(clock);
    Caller first;
    Caller second;
    QVERIFY(first.start(manager, QStringLiteral("connect")));
    // The refused start reports only through its return value: the counts at the end show that
    // neither its operation nor its done was ever called.
    QVERIFY(!second.start(manager, QStringLiteral("connect")));
    QVERIFY(second.start(manager, QStringLiteral("disconnect")));  // another name runs beside it
    clock.runDue();
    QCOMPARE(first.runs, 1);
    first.promise->finish(1);
    Caller third;
    QVERIFY(third.start(manager, QStringLiteral("connect")));
    // Runs the step of the third operation and also reaches the one-second limit of "disconnect",
    // which nobody finished.
    clock.advance(1s);
    QCOMPARE(third.runs, 1);
    QCOMPARE(second.runs, 1);
    QCOMPARE(second.results.size(), 1u);  // the "disconnect" one, timed out
  }

  // Cancelling frees the name at once, but the caller hears of it only when the clock next runs
  // due work, and then as a result without a value or failure.
  void cancelledBeforeItsStepItNeverRuns() {
    testing::ManualClock clock;
    AsyncOperationManager manager(clock);
    Caller caller;
    caller.start(manager, QStringLiteral("save"));
    manager.cancelOperation(QStringLiteral("save"));
    QVERIFY(!manager.isActive(QStringLiteral("save")));
    QVERIFY(caller.results.empty());  // not inside cancelOperation
    clock.runDue();
    QCOMPARE(caller.runs, 0);
    QCOMPARE(caller.results.size(), 1u);
    QVERIFY(caller.results[0].isNone());
    QCOMPARE(clock.pendingTimers(), 0u);
  }

  // A running operation cannot be stopped: its caller still gets its result (or its time-out),
  // and its end does not free its name from the newer operation that took it.
  void cancelledWhileRunningItsResultStillArrives_data() {
    QTest::addColumn<bool>("outlivesLimit");
    QTest::newRow("finishes") << false;
    QTest::newRow("outlives its limit") << true;
  }
  void cancelledWhileRunningItsResultStillArrives() {
    QFETCH(bool, outlivesLimit);
    testing::ManualClock clock;
    AsyncOperationManager manager(clock);
    Caller old;
    old.start(manager, QStringLiteral("ping"), 1s);
    clock.runDue();
    manager.cancelOperation(QStringLiteral("ping"));
    Caller newer;
    // The cancelled name can be taken again while the old operation still runs. The limit of 10s
    // keeps this one alive when the clock advances by 1s, so only the old one times out.
    QVERIFY(newer.start(manager, QStringLiteral("ping"), 10s));
    clock.runDue();
    QCOMPARE(newer.runs, 1);
    if (outlivesLimit) {
      clock.advance(1s);
    } else {
      old.promise->finish(3);
    }
    QCOMPARE(old.results.size(), 1u);
    QCOMPARE(int(outcomeOf(old.results[0])), int(outlivesLimit ? Outcome::TimedOut : Outcome::Value));
    QVERIFY(manager.isActive(QStringLiteral("ping")));
    Caller third;
    // Refused because the name still belongs to the newer operation, although the old one has just
    // ended.
    QVERIFY(!third.start(manager, QStringLiteral("ping")));
    QVERIFY(newer.results.empty());
  }

  void operationsWithoutAValue() {
    testing::ManualClock clock;
    AsyncOperationManager manager(clock);
    std::vector<OperationResult<void>> results;
    manager.executeNonBlocking<void>([](AsyncOperationManager::OperationPromise<void> promise) { promise.finish(); },
                                     QStringLiteral("store"), 1s,
                                     [&](OperationResult<void> result) { results.push_back(result); });
    clock.runDue();
    QCOMPARE(results.size(), 1u);
    QVERIFY(results[0].hasValue());
  }

  // Covers both stages an operation can be in when its manager is destroyed: "a" has run and holds
  // a promise, "b" was accepted but its step has not run.
  void aManagerGoneCallsNoOneAndLeavesNoTimer() {
    testing::ManualClock clock;
    Caller running;
    Caller waiting;
    {
      AsyncOperationManager manager(clock);
      running.start(manager, QStringLiteral("a"));
      clock.runDue();
      waiting.start(manager, QStringLiteral("b"));
    }
    QCOMPARE(clock.pendingTimers(), 0u);
    // The promise outlives the manager, so finishing it now must be harmless and reach no caller.
    running.promise->finish(1);
    clock.advance(1h);
    QVERIFY(running.results.empty());
    QVERIFY(waiting.results.empty());
    QCOMPARE(waiting.runs, 0);
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::AsyncOperationManagerTest)
#include "async_operation_manager_test.moc"
