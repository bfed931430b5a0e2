// Which status changes the tray announces, through whole sequences as the client lives them (the
// user's connect and disconnect, a server switch, the reconnect procedure, a tunnel the backend
// lost), with the setting on and off; and the texts in both languages.

#include <QtTest>

#include "services/shell/connection_notices.h"

namespace zelvane::client {

namespace {

using Notice = ConnectionNotices::Notice;
using S = ConnectionStatus;

// One change: the new status, whether the user's disconnect runs, whether the reconnect runs.
struct Step {
  // Only the new status is kept; the sequence loop supplies the previous one from the step before.
  S status;
  bool userDisconnecting = false;
  bool reconnecting = false;
};

}  // namespace

// Sequences are tested through ConnectionNotices objects that remember a loss between calls, the
// texts through a static function that needs no such memory.
class ConnectionNoticesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void sequences_data() {
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QList<Notice>>("on");  // what each step announces with the setting on
    const Step connecting{S::Connecting}, connected{S::Connected}, disconnected{S::Disconnected}, error{S::Error};
    const Step userDisconnecting{S::Disconnecting, true}, userDisconnected{S::Disconnected, true};
    // The reconnect procedure's own disconnect carries both flags, so the reconnecting flag has to
    // outweigh the user's for the loss to be announced.
    const Step reconnectDisconnecting{S::Disconnecting, true, true}, reconnectDisconnected{S::Disconnected, true, true};
    const Step reconnectConnecting{S::Connecting, false, true}, reconnectConnected{S::Connected, false, true};
    const Notice none = Notice::None;
    QTest::newRow("the user connects") << QList<Step>{connecting, connected} << QList<Notice>{none, Notice::Connected};
    // Nothing was connected before the error, so there is no loss to announce.
    QTest::newRow("a connect that fails") << QList<Step>{connecting, error, disconnected}
                                          << QList<Notice>{none, none, none};
    QTest::newRow("the user disconnects")
        << QList<Step>{connecting, connected, userDisconnecting, userDisconnected}
        << QList<Notice>{none, Notice::Connected, none, none};
    // The status goes from Disconnecting back to Connected, but with the user's disconnect still
    // running this is no new connection and stays silent.
    QTest::newRow("a disconnect that fails keeps the tunnel")
        << QList<Step>{connecting, connected, userDisconnecting, Step{S::Connected, true}}
        << QList<Notice>{none, Notice::Connected, none, none};
    // Going from Connected to Connecting with neither flag set is not a loss, so the second tunnel
    // is announced as Connected and not as Reconnected.
    QTest::newRow("the user switches server")
        << QList<Step>{connecting, connected, connecting, connected}
        << QList<Notice>{none, Notice::Connected, none, Notice::Connected};
    // The loss stays pending through the Connecting step, which is what turns the last notice into
    // Reconnected.
    QTest::newRow("the backend drops the tunnel, then has it back")
        << QList<Step>{connecting, connected, disconnected, connecting, connected}
        << QList<Notice>{none, Notice::Connected, Notice::Lost, none, Notice::Reconnected};
    QTest::newRow("an error while connected")
        << QList<Step>{connected, error} << QList<Notice>{Notice::Connected, Notice::Lost};
    // The loss is announced once, on Disconnecting; the Disconnected that follows belongs to the
    // same loss and is silent.
    QTest::newRow("the reconnect procedure")
        << QList<Step>{connected, reconnectDisconnecting, reconnectDisconnected, reconnectConnecting,
                       reconnectConnected}
        << QList<Notice>{Notice::Connected, Notice::Lost, none, none, Notice::Reconnected};
    // The user's disconnect clears the pending loss; otherwise the last step would announce
    // Reconnected.
    QTest::newRow("a lost tunnel the user then disconnects: the next connect is a new one")
        << QList<Step>{connected, error, userDisconnected, connecting, connected}
        << QList<Notice>{Notice::Connected, Notice::Lost, none, none, Notice::Connected};
    QTest::newRow("a status read that repeats the status") << QList<Step>{connected, connected}
                                                           << QList<Notice>{Notice::Connected, none};
  }
  void sequences() {
    QFETCH(QList<Step>, steps);
    QFETCH(QList<Notice>, on);
    // Keeps on.at(i) within range below, should a row list fewer notices than steps.
    QCOMPARE(on.size(), steps.size());
    ConnectionNotices enabled;
    ConnectionNotices disabled;
    // Every sequence starts without a tunnel, so a row may open directly with Connected and still
    // count as a new connection.
    S previous = S::Disconnected;
    for (qsizetype i = 0; i < steps.size(); ++i) {
      const Step& step = steps.at(i);
      const ConnectionNotices::Cause cause{step.userDisconnecting, step.reconnecting};
      QCOMPARE(enabled.statusChanged(previous, step.status, cause, true), on.at(i));
      // Off: nothing, but the same memory of a loss.
      QCOMPARE(disabled.statusChanged(previous, step.status, cause, false), Notice::None);
      // If the setting is turned on between a loss and the return of the tunnel, the next notice
      // depends on this memory, so it must not differ while announcements are off.
      QCOMPARE(disabled.lossPending(), enabled.lossPending());
      // Moved on only after both objects have seen the step, so that they get the same pair of
      // statuses.
      previous = step.status;
    }
  }

  // The server name appears only in the Connected text, and is left out there when empty. The
  // other rows pass a name to show that it is ignored, and None gives an empty text.
  void texts_data() {
    QTest::addColumn<Notice>("notice");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::newRow("connected") << Notice::Connected << "Tokyo 2" << "Connected to Tokyo 2" << "已连接到 Tokyo 2";
    QTest::newRow("connected, no server name") << Notice::Connected << "" << "Connected" << "已连接";
    QTest::newRow("lost") << Notice::Lost << "Tokyo 2" << "Connection lost, reconnecting…"
                          << "连接已断开，正在重新连接…";
    QTest::newRow("reconnected") << Notice::Reconnected << "Tokyo 2" << "Reconnected" << "已重新连接";
    QTest::newRow("none") << Notice::None << "Tokyo 2" << "" << "";
  }
  void texts() {
    QFETCH(Notice, notice);
    QFETCH(QString, server);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    // The last argument picks the language: true for English, false for Chinese.
    QCOMPARE(ConnectionNotices::text(notice, server, true), english);
    QCOMPARE(ConnectionNotices::text(notice, server, false), chinese);
  }
};

}  // namespace zelvane::client

// Notices and texts need no window or display, so a core application without GUI is enough.
QTEST_GUILESS_MAIN(zelvane::client::ConnectionNoticesTest)
#include "connection_notices_test.moc"
