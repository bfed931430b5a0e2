// The application's clock: its timers fire from the event loop, never inside the call that
// starts them, and a stopped timer or one of a destroyed clock never fires.

#include "core/qt_clock.h"

#include <memory>

#include <QCoreApplication>
#include <QTest>

namespace zelvane::client {

class QtClockTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void timersFireFromTheEventLoopUnlessStopped() {
    QtClock clock;
    QStringList fired;
    clock.startTimer(std::chrono::milliseconds::zero(), [&] {
      fired << QStringLiteral("first");
      clock.startTimer(std::chrono::milliseconds(-5), [&] { fired << QStringLiteral("started by first"); });
    });
    const Clock::TimerId stopped = clock.startTimer(std::chrono::milliseconds::zero(), [&] { fired << "stopped"; });
    clock.stopTimer(stopped);
    clock.stopTimer(stopped);  // twice is harmless
    QVERIFY(fired.isEmpty());
    QTRY_COMPARE(fired, (QStringList{QStringLiteral("first"), QStringLiteral("started by first")}));
  }

  void aDestroyedClockFiresNothing() {
    bool fired = false;
    auto clock = std::make_unique<QtClock>();
    clock->startTimer(std::chrono::milliseconds::zero(), [&] { fired = true; });
    clock.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!fired);
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::QtClockTest)
#include "qt_clock_test.moc"
