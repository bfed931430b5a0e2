/*
 * Checks what the show methods of NotificationService publish and log. A table row carries its
 * show call as a std::function; postedBy runs it under a signal spy and returns the one notice
 * posted, and the test compares that notice and the line left in a RecordingLog with the row. A
 * second table covers errors with a code, where an optional hook may replace the raw text by a
 * message for the code.
 */
#include <functional>

#include <QtTest>

#include "services/notification/notification_service.h"
#include "support/recording_log.h"

using namespace zelvane::client;
using testing::RecordingLog;

// Lets LogLevel be a Qt Test column, whose values are stored by metatype. The macro specialises a
// Qt template, so it has to stand at global scope.
Q_DECLARE_METATYPE(zelvane::client::LogLevel)

namespace {

using Show = std::function<void(NotificationService&)>;

// The one notice `show` publishes.
NotificationInfo postedBy(NotificationService& service, const Show& show) {
  // The spy has to exist before show runs, as it records only signals sent after it connects.
  QSignalSpy posted(&service, &NotificationService::notificationPosted);
  show(service);
  // None or several give a default NotificationInfo, so front() is not called on an empty spy.
  if (posted.size() != 1) return {};
  return posted.front().front().value<NotificationInfo>();
}

}  // namespace

// Placed after the alias exists and before addColumn<Show> uses it. The alias sits in the unnamed
// namespace, but its name is visible here too.
Q_DECLARE_METATYPE(Show)

class NotificationServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void publishesAndLogsEachKind_data() {
    QTest::addColumn<Show>("show");
    QTest::addColumn<NotificationType>("type");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("color");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<LogLevel>("level");
    QTest::addColumn<QString>("logged");

    // Show(...) turns the lambda into the column's exact type; without it the row would carry a
    // closure type of its own. Success and info log at Debug, warnings and errors at their own
    // level.
    QTest::newRow("success") << Show([](auto& s) { s.showSuccessNotification("Saved"); }) << NotificationType::Success
                             << "" << "#33db87" << "check_circle" << LogLevel::Debug
                             << "Creating success notification: Saved";
    QTest::newRow("info") << Show([](auto& s) { s.showInfoNotification("Saved"); }) << NotificationType::Info << ""
                          << "#05683e" << "info" << LogLevel::Debug << "Creating info notification: Saved";
    QTest::newRow("warning") << Show([](auto& s) { s.showWarningNotification("Saved"); }) << NotificationType::Warning
                             << "" << "#05683e" << "warning" << LogLevel::Warning
                             << "Creating warning notification: Saved";
    QTest::newRow("error") << Show([](auto& s) { s.showErrorNotification("Saved"); }) << NotificationType::Error << ""
                           << "#ef4444" << "error" << LogLevel::Error << "Creating error notification: Saved";
    // A status can be given as text or as a ConnectionStatus, and the rows mix both forms; the
    // notice's state is text either way.
    QTest::newRow("status connected")
        << Show([](auto& s) { s.showStatusNotification("connected", "Saved"); }) << NotificationType::Status
        << "connected" << "#33db87" << "check_circle" << LogLevel::Info << "Creating status notification: Saved";
    QTest::newRow("status connecting")
        << Show([](auto& s) { s.showStatusNotification(ConnectionStatus::Connecting, "Saved"); }) << NotificationType::Status
        << "connecting" << "#05683e" << "sync" << LogLevel::Info << "Creating status notification: Saved";
    // The state picks colour, icon and level: this one looks like an error notice and logs at
    // Error, while the other three states log at Info.
    QTest::newRow("status error") << Show([](auto& s) { s.showStatusNotification(ConnectionStatus::Error, "Saved"); })
                                  << NotificationType::Status << "error" << "#ef4444" << "error" << LogLevel::Error
                                  << "Creating status notification: Saved";
    QTest::newRow("status disconnected")
        << Show([](auto& s) { s.showStatusNotification("disconnected", "Saved"); }) << NotificationType::Status
        << "disconnected" << "#05683e" << "info" << LogLevel::Info << "Creating status notification: Saved";
  }
  void publishesAndLogsEachKind() {
    QFETCH(Show, show);
    QFETCH(NotificationType, type);
    QFETCH(QString, state);
    QFETCH(QString, color);
    QFETCH(QString, icon);
    QFETCH(LogLevel, level);
    QFETCH(QString, logged);
    // A new log for each row, so that the count of one line below covers this call alone.
    RecordingLog log;
    NotificationService service(log, nullptr);

    const NotificationInfo notice = postedBy(service, show);

    QVERIFY(notice.valid());
    QCOMPARE(notice.type, type);
    QCOMPARE(notice.message, QStringLiteral("Saved"));
    QCOMPARE(notice.state, state);
    // name() gives lower-case #rrggbb, so the table writes its colours that way.
    QCOMPARE(notice.color().name(), color);
    QCOMPARE(notice.icon(), icon);
    QCOMPARE(log.lines.size(), 1);
    QCOMPARE(log.lines.front().level, level);
    QCOMPARE(log.lines.front().module, QStringLiteral("Notification"));
    QCOMPARE(log.lines.front().message, logged);
  }

  void errorWithCodeShowsTheCodesMessage_data() {
    QTest::addColumn<bool>("hasHook");
    QTest::addColumn<QString>("hookAnswer");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("typePassed");
    QTest::addColumn<QString>("shown");

    // The hook's answer is shown if it has text. An empty answer or no hook leaves the raw text,
    // so the user does not get a blank notice.
    QTest::newRow("the code's message") << true << "Connection timed out" << "timeout" << "timeout"
                                        << "Connection timed out";
    // Without a type the hook is still asked, and gets "unknown" instead of an empty string.
    QTest::newRow("no type given") << true << "Connection timed out" << "" << "unknown" << "Connection timed out";
    QTest::newRow("no message for the code") << true << "" << "timeout" << "timeout" << "raw: ETIMEDOUT";
    // typePassed is empty because typeSeen is not set when there is no hook to call.
    QTest::newRow("no error model") << false << "" << "timeout" << "" << "raw: ETIMEDOUT";
  }
  void errorWithCodeShowsTheCodesMessage() {
    QFETCH(bool, hasHook);
    QFETCH(QString, hookAnswer);
    QFETCH(QString, type);
    QFETCH(QString, typePassed);
    QFETCH(QString, shown);
    // A start value that differs from the 1001 sent below, so a hook that was not called fails the
    // comparison.
    int codeSeen = -1;
    QString typeSeen;
    QString fallbackSeen;
    // Stays empty in the row without a hook, which is how the service is told that there is none.
    NotificationService::MessageForCode hook;
    if (hasHook) {
      // The parameter type hides the fetched column of the same name, so typeSeen records what the
      // service passed on, not what the row asked for.
      hook = [&](int code, const QString& type, const QString& fallback) {
        codeSeen = code;
        typeSeen = type;
        fallbackSeen = fallback;
        return hookAnswer;
      };
    }
    RecordingLog log;
    NotificationService service(log, hook);

    const NotificationInfo notice =
        postedBy(service, [&](auto& s) { s.showErrorNotification("raw: ETIMEDOUT", 1001, type); });

    QCOMPARE(notice.type, NotificationType::Error);
    QCOMPARE(notice.message, shown);
    QCOMPARE(typeSeen, typePassed);
    if (hasHook) {
      QCOMPARE(codeSeen, 1001);
      QCOMPARE(fallbackSeen, QStringLiteral("raw: ETIMEDOUT"));
    }
    // The log gets the message that was shown, even where the hook replaced the raw text; the code
    // goes into the line's error part.
    QVERIFY(log.has(LogLevel::Error, "Notification", "Creating error notification: " + notice.message));
    QVERIFY(log.lines.front().error.contains("1001"));
  }
};

QTEST_GUILESS_MAIN(NotificationServiceTest)
#include "notification_service_test.moc"
