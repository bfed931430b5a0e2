/*
 * Drives a NotificationPresenter by posting notices through a real NotificationService and moving
 * a manual clock, so the two-second timer is tested without waiting. A notice leaves by timeout,
 * close button or swipe, and stays current while leavingStarted says which exit to animate;
 * finishLeaving, called here in place of the view, then removes it. A new notice takes over at
 * once, even during an exit. The clock and the log serve all the test functions, while the service
 * and the presenter are rebuilt for each.
 */
#include <QtTest>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include "services/notification/notification_presenter.h"
#include "support/manual_clock.h"
#include "support/recording_log.h"

using namespace zelvane::client;
using namespace std::chrono_literals;
using Exit = NotificationPresenter::Exit;

class NotificationPresenterTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    // The presenter is built on the service, so the service comes first here and goes last in
    // cleanup.
    service_.emplace(log_, nullptr);
    presenter_.emplace(*service_, clock_);
  }
  void cleanup() {
    presenter_.reset();
    service_.reset();
  }

  void aSecondNoticeReplacesTheFirstAtOnceAndStaysTwoSeconds() {
    QSignalSpy shown(&*presenter_, &NotificationPresenter::shown);
    QSignalSpy leaving(&*presenter_, &NotificationPresenter::leavingStarted);

    service_->showInfoNotification("first");
    clock_.advance(500ms);
    service_->showSuccessNotification("second");

    QCOMPARE(presenter_->current().message, QStringLiteral("second"));
    QCOMPARE(shown.size(), 2);
    QCOMPARE(leaving.size(), 0);  // the first went without an exit
    // The second notice came at 500 ms, so it ends at 2500. This stops at 2499, past the 2000 at
    // which the first one's timer would have fired.
    clock_.advance(1999ms);       // past the first one's two seconds
    QCOMPARE(leaving.size(), 0);
    QVERIFY(!presenter_->isLeaving());
    clock_.advance(1ms);
    QCOMPARE(leaving.size(), 1);
    QCOMPARE(leaving.front().front().value<Exit>(), Exit::Reverse);
    QCOMPARE(presenter_->current().message, QStringLiteral("second"));  // still drawn while it animates out

    // Stands for the end of the view's animation; only now does the notice become invalid.
    presenter_->finishLeaving();
    QVERIFY(!presenter_->current().valid());
    QVERIFY(!presenter_->isLeaving());
  }

  void closeButtonEndsTheNoticeAndItsTimer() {
    QSignalSpy leaving(&*presenter_, &NotificationPresenter::leavingStarted);
    service_->showWarningNotification("w");

    presenter_->close();

    QCOMPARE(leaving.size(), 1);
    QCOMPARE(leaving.front().front().value<Exit>(), Exit::Reverse);
    // Closing has to cancel the timer too, or it would fire on a notice already on its way out.
    // The clock is shared, so a count of zero also needs earlier presenters to have left no timer
    // behind.
    QCOMPARE(clock_.pendingTimers(), std::size_t(0));
    presenter_->close();  // a second press while it goes changes nothing
    QCOMPARE(leaving.size(), 1);
  }

  void aNoticeDuringTheExitIsShownAtOnce() {
    service_->showInfoNotification("old");
    presenter_->close();
    // Created after the close, so the one signal counted is the change from leaving back to not
    // leaving.
    QSignalSpy leavingChanged(&*presenter_, &NotificationPresenter::leavingChanged);

    service_->showErrorNotification("new");

    QVERIFY(!presenter_->isLeaving());
    QCOMPARE(leavingChanged.size(), 1);
    QCOMPARE(presenter_->current().message, QStringLiteral("new"));
    presenter_->finishLeaving();  // the old card's animation ending late removes nothing
    QCOMPARE(presenter_->current().message, QStringLiteral("new"));
  }

  void swipeThresholds_data() {
    QTest::addColumn<double>("dy");
    QTest::addColumn<double>("velocityY");
    QTest::addColumn<bool>("dismisses");

    // Up is negative and both limits are strict: -2.5 dismisses but -2.0 does not, -501 does but
    // -500 does not. Distance or speed alone is enough.
    QTest::newRow("up by more than 2") << -2.5 << 0.0 << true;
    QTest::newRow("up by exactly 2") << -2.0 << 0.0 << false;
    QTest::newRow("down") << 30.0 << 0.0 << false;
    QTest::newRow("let go faster than 500/s up") << 0.0 << -501.0 << true;
    QTest::newRow("let go at 500/s up") << 0.0 << -500.0 << false;
    QTest::newRow("let go fast downwards") << 1.0 << 900.0 << false;
  }
  void swipeThresholds() {
    QFETCH(double, dy);
    QFETCH(double, velocityY);
    QFETCH(bool, dismisses);
    // The rule is checked by itself first; then drag must act on the same answer with a notice on
    // screen.
    QCOMPARE(NotificationPresenter::isDismissingSwipe(dy, velocityY), dismisses);

    service_->showInfoNotification("i");
    QSignalSpy leaving(&*presenter_, &NotificationPresenter::leavingStarted);
    QCOMPARE(presenter_->drag(dy, velocityY), dismisses);
    QCOMPARE(presenter_->isLeaving(), dismisses);
    if (dismisses) {
      // A swipe has an exit of its own, while timeout and close button use Reverse.
      QCOMPARE(leaving.front().front().value<Exit>(), Exit::SwipeUp);
    } else {
      clock_.advance(2s);  // a drag that does not dismiss leaves the timer running
      QCOMPARE(leaving.size(), 1);
    }
  }

  void qmlReadsTheCurrentNotice() {
    QQmlEngine engine;
    // Set before create(), so that the name resolves when the bindings are first evaluated.
    engine.rootContext()->setContextProperty("presenter", &*presenter_);
    QQmlComponent component(&engine);
    // The bindings read through current, so they follow a new notice only if the presenter signals
    // the change. The color type needs the QtQuick import.
    component.setData("import QtQuick\nQtObject {\n"
                      "  property bool shown: presenter.current.valid\n"
                      "  property string text: presenter.current.message\n"
                      "  property color tint: presenter.current.color\n"
                      "  property string icon: presenter.current.icon\n}",
                      QUrl());
    std::unique_ptr<QObject> bound(component.create());
    QVERIFY2(bound, qPrintable(component.errorString()));
    QCOMPARE(bound->property("shown").toBool(), false);

    // Nothing touches the QML object between the two sets of checks: its bindings must update
    // during this call.
    service_->showStatusNotification("connected", "Connected");

    QCOMPARE(bound->property("shown").toBool(), true);
    QCOMPARE(bound->property("text").toString(), QStringLiteral("Connected"));
    QCOMPARE(bound->property("tint").value<QColor>(), QColor("#33DB87"));
    QCOMPARE(bound->property("icon").toString(), QStringLiteral("check_circle"));
  }

 private:
  testing::RecordingLog log_;
  testing::ManualClock clock_;
  // Optionals, so that init and cleanup can rebuild both. Members are destroyed in reverse order,
  // so the log and the clock, declared above, outlive them.
  std::optional<NotificationService> service_;
  std::optional<NotificationPresenter> presenter_;
};

QTEST_GUILESS_MAIN(NotificationPresenterTest)
#include "notification_presenter_test.moc"
