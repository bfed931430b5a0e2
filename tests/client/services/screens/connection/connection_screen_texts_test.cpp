// The connection screen's presentation rules: status line, button looks and names, latency
// colours and texts at their boundaries, rates, the timer and the chooser's order.

#include <QTest>

#include "services/screens/connection/connection_screen_texts.h"

namespace zelvane::client {


// Pins what the connection_screen functions return for chosen inputs, mostly the values on either
// side of a limit. Qt Test pairs each slot with the `_data` slot of the same name: that one fills
// a table, then the test slot runs once per row. QFETCH finds a column by its name and type, so a
// column renamed or retyped in one slot must change in the other too. The slots share no state, so
// a rule can be changed and tested by itself.
class ConnectionScreenTextsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // One row per status, in both languages. The two transitional states expect an empty icon name,
  // not a missing value.
  void statusLineAndButton_data() {
    QTest::addColumn<ConnectionStatus>("status");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("nameEn");
    QTest::addColumn<QString>("nameZh");
    QTest::newRow("disconnected") << ConnectionStatus::Disconnected << "Not Connected" << "未连接" << "warning"
                                  << "#05683E" << "#C8C8C8" << "#B0B0B0" << "Connect" << "连接";
    QTest::newRow("connecting") << ConnectionStatus::Connecting << "Connecting..." << "连接中..." << ""
                                << "#05683E" << "#05683E" << "#047857" << "Connecting" << "连接中";
    QTest::newRow("connected") << ConnectionStatus::Connected << "Connected" << "已连接" << "check" << "#33DB87"
                               << "#33DB87" << "#28C76F" << "Disconnect" << "断开连接";
    QTest::newRow("disconnecting") << ConnectionStatus::Disconnecting << "Disconnecting..." << "断开中..." << ""
                                   << "#05683E" << "#05683E" << "#047857" << "Disconnecting" << "断开中";
    // An error looks like Disconnected in text, icon, status colour and button name. Just the two
    // gradient colours tell them apart, so this row guards against merging the two cases.
    QTest::newRow("error") << ConnectionStatus::Error << "Not Connected" << "未连接" << "warning" << "#05683E"
                           << "#EF4444" << "#DC2626" << "Connect" << "连接";
  }
  void statusLineAndButton() {
    QFETCH(ConnectionStatus, status);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QFETCH(QString, icon);
    QFETCH(QString, colour);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, nameEn);
    QFETCH(QString, nameZh);
    QCOMPARE(connection_screen::statusText(status, true), english);
    QCOMPARE(connection_screen::statusText(status, false), chinese);
    QCOMPARE(connection_screen::statusIcon(status), icon);
    QCOMPARE(connection_screen::statusColor(status), colour);
    QCOMPARE(connection_screen::gradientStart(status), start);
    QCOMPARE(connection_screen::gradientEnd(status), end);
    QCOMPARE(connection_screen::buttonName(status, true), nameEn);
    QCOMPARE(connection_screen::buttonName(status, false), nameZh);
  }

  // Zero and negative pings both count as unreachable. Above that the colour changes at 100 and at
  // 200, each limit belonging to the slower band: 99 is still green, 100 is yellow, 200 is red.
  void latency_data() {
    QTest::addColumn<int>("ping");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::newRow("-1") << -1 << "#EF4444" << "Unreachable" << "不可达";
    QTest::newRow("0") << 0 << "#EF4444" << "Unreachable" << "不可达";
    QTest::newRow("1") << 1 << "#33DB87" << "1ms" << "1ms";
    QTest::newRow("99") << 99 << "#33DB87" << "99ms" << "99ms";
    QTest::newRow("100") << 100 << "#FFC107" << "100ms" << "100ms";
    QTest::newRow("199") << 199 << "#FFC107" << "199ms" << "199ms";
    QTest::newRow("200") << 200 << "#EF4444" << "200ms" << "200ms";
    QTest::newRow("5000") << 5000 << "#EF4444" << "5000ms" << "5000ms";
  }
  void latency() {
    QFETCH(int, ping);
    QFETCH(QString, colour);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QCOMPARE(connection_screen::latencyColor(ping), colour);
    QCOMPARE(connection_screen::latencyText(ping, true), english);
    QCOMPARE(connection_screen::latencyText(ping, false), chinese);
  }

  // Input is bytes per second and output is bits per second, in steps of 1000. So 124 gives 992
  // and stays in whole bps, while 125 gives exactly 1000 and becomes 1.0kbps with one decimal.
  void rate_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << qint64(0) << "0bps";
    QTest::newRow("124 B/s") << qint64(124) << "992bps";
    QTest::newRow("125 B/s") << qint64(125) << "1.0kbps";
    QTest::newRow("1500 B/s") << qint64(1500) << "12.0kbps";
    QTest::newRow("125,000 B/s") << qint64(125000) << "1.0Mbps";
    // 12,345,678 * 8 = 98,765,424 bits, which is rounded to 98.8 and not cut to 98.7.
    QTest::newRow("12,345,678 B/s") << qint64(12345678) << "98.8Mbps";
    QTest::newRow("125,000,000 B/s") << qint64(125000000) << "1.0Gbps";
    QTest::newRow("negative") << qint64(-5) << "0bps";
  }
  void rate() {
    QFETCH(qint64, bytes);
    QFETCH(QString, shown);
    QCOMPARE(connection_screen::rateText(bytes), shown);
  }

  // Hours are padded to two digits but never wrap into days, so 360000 seconds reads 100:00:00. A
  // negative duration is shown as zero.
  void elapsed_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("shown");
    QTest::newRow("start") << qint64(0) << "00:00:00";
    QTest::newRow("one of each") << qint64(3661) << "01:01:01";
    QTest::newRow("99:59:59") << qint64(99 * 3600 + 59 * 60 + 59) << "99:59:59";
    QTest::newRow("100 hours") << qint64(100 * 3600) << "100:00:00";
    QTest::newRow("a clock behind") << qint64(-30) << "00:00:00";
  }
  void elapsed() {
    QFETCH(qint64, seconds);
    QFETCH(QString, shown);
    QCOMPARE(connection_screen::elapsedText(seconds), shown);
  }

  // Positive pings sort ascending, a negative one ranks as if it were 9999, and zero goes behind
  // everything else.
  void chooserOrder_data() {
    QTest::addColumn<QList<int>>("pings");
    QTest::addColumn<QList<int>>("ordered");
    QTest::newRow("zero last, negative as 9999") << QList<int>{50, 0, -1, 20} << QList<int>{20, 50, -1, 0};
    // Ranks are 9999, 10000, last and 9998, hence 9998, -1, 10000, 0. Zero must follow even a ping
    // above 9999, so ranking it as a large fixed number would not be enough.
    QTest::newRow("beyond 9999 before negative") << QList<int>{-1, 10000, 0, 9998}
                                                 << QList<int>{9998, -1, 10000, 0};
    QTest::newRow("already in order") << QList<int>{1, 2, 3} << QList<int>{1, 2, 3};
    QTest::newRow("empty") << QList<int>{} << QList<int>{};
  }
  void chooserOrder() {
    QFETCH(QList<int>, pings);
    QFETCH(QList<int>, ordered);
    QList<Server> servers;
    for (int ping : pings) {
      Server server;
      // The size before the append gives the ids "0", "1" and so on, so no two servers share one.
      // The comparison below looks at pings alone.
      server.id = QString::number(servers.size());
      server.ping = ping;
      servers << server;
    }
    QList<int> shown;
    for (const Server& server : connection_screen::chooserOrder(servers)) shown << server.ping;
    QCOMPARE(shown, ordered);
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::ConnectionScreenTextsTest)
#include "connection_screen_texts_test.moc"
