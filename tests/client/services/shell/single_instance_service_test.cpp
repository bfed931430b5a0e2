// SingleInstanceService on a loopback port of the test's: a second instance is refused and
// raises the first one's window; any text raises it; what is logged of a peer's bytes is
// escaped and capped and a flood is cut off; a port held by another program still ends the
// second start (with a warning naming the port); dispose frees the port.

#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include "services/shell/single_instance_service.h"
#include "services/shell/shell_test_support.h"
#include "support/manual_clock.h"

namespace zelvane::client {

using namespace testing;

namespace {

const QString kModule = QStringLiteral("SingleInstance");

QStringList Messages(const RecordingLog& log, const QString& prefix) {
  QStringList found;
  for (const RecordingLog::Line& line : log.lines) {
    if (line.module == kModule && line.message.startsWith(prefix)) found.append(line.message.mid(prefix.size()));
  }
  return found;
}

// The first instance, listening on a free port, its window shown.
struct FirstInstance {
  FirstInstance() { QVERIFY(service.init()); }
  // A raw peer connected to the port, as any local process may be.
  std::unique_ptr<QTcpSocket> peer() const {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected()) QTest::qFail("no connection to the first instance", __FILE__, __LINE__);
    return socket;
  }
  quint16 port = FreePort();
  ShownWindow shown;
  RecordingLog& log = shown.log;
  ManualClock clock;
  SingleInstanceService service{log, shown.windows, clock, port};
};

}  // namespace

class SingleInstanceServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void secondInstanceRaisesTheFirst() {
    FirstInstance first;
    first.shown.window->hide();

    RecordingLog secondLog;
    WindowService secondWindows(secondLog);  // a second start has no window yet
    SingleInstanceService second(secondLog, secondWindows, first.clock, first.port);
    QSignalSpy notified(&second, &SingleInstanceService::firstInstanceNotified);
    QVERIFY(!second.init());
    QVERIFY(notified.wait());
    QCOMPARE(notified.first().first().toBool(), true);
    QVERIFY(first.shown.window->isVisible());
    QVERIFY(secondLog.has(LogLevel::Info, kModule, "Unable to create server socket, another instance may be running: "));
    QVERIFY(secondLog.has(LogLevel::Info, kModule, "Attempting to connect to first instance"));
    QVERIFY(secondLog.has(LogLevel::Info, kModule, "Notified first instance to activate window"));
    QVERIFY(!secondLog.has(LogLevel::Warning, kModule, "Port"));
    QCOMPARE(Messages(first.log, "Received message: "), QStringList{"activate"});
    QVERIFY(first.log.has(LogLevel::Info, kModule, "Received connection from subsequent instance"));
    QVERIFY(first.log.has(LogLevel::Info, kModule, "Window activated"));
  }

  void anyTextRaisesTheWindowAndIsLoggedEscaped_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("logged");
    QTest::newRow("the usual word") << QByteArray("activate") << "activate";
    QTest::newRow("any other text") << QByteArray("please show yourself") << "please show yourself";
    QTest::newRow("a forged log line") << QByteArray("x\n[App] Ovex started\r") << "x\\x0a[App] Ovex started\\x0d";
    QTest::newRow("terminal escapes") << QByteArray("\x1b[2J\x07") << "\\x1b[2J\\x07";
    QTest::newRow("backslashes doubled") << QByteArray("a\\x0a") << "a\\\\x0a";
    QTest::newRow("NUL and DEL") << QByteArray("a\0b\x7f", 4) << "a\\x00b\\x7f";
    QTest::newRow("Unicode line separator") << QByteArray("a\xe2\x80\xa8z") << "a\\x2028z";
    QTest::newRow("Chinese kept") << QByteArray("显示") << "显示";
  }
  void anyTextRaisesTheWindowAndIsLoggedEscaped() {
    QFETCH(QByteArray, sent);
    QFETCH(QString, logged);
    FirstInstance first;
    first.shown.window->hide();
    const auto peer = first.peer();
    peer->write(sent);
    QTRY_VERIFY(first.shown.window->isVisible());
    QCOMPARE(Messages(first.log, "Received message: "), QStringList{logged});
    // The answer that tells a later start it reached the first instance.
    QTRY_COMPARE(peer->bytesAvailable(), qint64(9));
    QCOMPARE(peer->readAll(), QByteArray("activated"));
  }

  void aFloodIsCappedInTheLogAndCutOff() {
    FirstInstance first;
    const auto peer = first.peer();
    peer->write(QByteArray(1 << 20, 'A'));
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    qsizetype loggedBytes = 0;
    for (const QString& message : Messages(first.log, "Received message: ")) loggedBytes += message.size();
    QCOMPARE(loggedBytes, SingleInstanceService::kMessageCap);
    QVERIFY(first.log.has(LogLevel::Warning, kModule, "more than 256 bytes received"));
    // The listener still serves the next start.
    first.shown.window->hide();
    const auto next = first.peer();
    next->write("activate");
    QTRY_VERIFY(first.shown.window->isVisible());
  }

  // Silent peers cannot hold the client's sockets: a few at once, each for a few seconds.
  void silentPeersAreLimitedInNumberAndTime() {
    FirstInstance first;
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (qsizetype i = 0; i < SingleInstanceService::kMaxPeers + 1; ++i) silent.push_back(first.peer());
    QTRY_COMPARE(silent.back()->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(first.log.has(LogLevel::Warning, kModule, "Refusing a connection: 8 connections are open"));
    QCOMPARE(silent.front()->state(), QAbstractSocket::ConnectedState);
    first.clock.advance(SingleInstanceService::kPeerLimit);
    for (const auto& peer : silent) QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    // Then a later start is served again.
    first.shown.window->hide();
    const auto next = first.peer();
    next->write("activate");
    QTRY_VERIFY(first.shown.window->isVisible());
  }

  void aPortHeldByAnotherProgramStillEndsTheStart_data() {
    QTest::addColumn<bool>("closesAtOnce");
    QTest::newRow("a holder that never answers") << false;
    QTest::newRow("a holder that closes at once") << true;
  }
  void aPortHeldByAnotherProgramStillEndsTheStart() {
    QFETCH(bool, closesAtOnce);
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> accepted;
    connect(&holder, &QTcpServer::newConnection, this, [&] {
      QTcpSocket* socket = holder.nextPendingConnection();
      accepted.append(socket);
      if (closesAtOnce) socket->close();
    });
    RecordingLog log;
    WindowService windows(log);
    ManualClock clock;
    SingleInstanceService second(log, windows, clock, holder.serverPort());
    QSignalSpy notified(&second, &SingleInstanceService::firstInstanceNotified);
    QVERIFY(!second.init());
    QTRY_COMPARE(accepted.size(), 1);
    if (!closesAtOnce) {
      QTest::qWait(50);
      QCOMPARE(notified.size(), 0);
      clock.advance(SingleInstanceService::kNotifyLimit);
    }
    QTRY_COMPARE(notified.size(), 1);
    QCOMPARE(notified.first().first().toBool(), false);
    QVERIFY(log.has(LogLevel::Warning, kModule, QString::number(holder.serverPort())));
  }

  void disposeFreesThePort() {
    FirstInstance first;
    first.service.dispose();
    QVERIFY(first.log.has(LogLevel::Info, kModule, "Closing server socket"));
    QTcpServer again;
    QVERIFY(again.listen(QHostAddress::LocalHost, first.port));
  }
};

}  // namespace zelvane::client

QTEST_MAIN(zelvane::client::SingleInstanceServiceTest)
#include "single_instance_service_test.moc"
