// The main screen's rules without a window: the byte format of the statistics page, the sidebar's
// entries and selection, and the statistics page's state texts and colours read from AppState.

#include <QSignalSpy>
#include <QtTest>

#include <limits>

#include "core/app_state.h"
#include "services/screens/main_pages/main_screen_model.h"
#include "services/screens/main_pages/statistics_model.h"
#include "services/screens/main_pages/traffic_format.h"
#include "support/manual_clock.h"
#include "support/recording_log.h"

namespace zelvane::client {

// Checks the main screen's rules without waiting on an event loop: models are built directly,
// driven by calls and read back through their getters and signals. The byte format is a plain
// function call. The sidebar model receives its start-up, clean-up and language as callbacks, so
// the tests count the first two and flip the third. The statistics model is a view of an AppState:
// updates go into the state and are read from the model. A slot ending in _data supplies rows, and
// Qt Test runs its partner once for each.
class MainPagesModelsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void bytesInBinaryUnits_data() {
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zero") << 0.0 << "0 B";
    QTest::newRow("largest in bytes") << 1023.0 << "1023 B";
    QTest::newRow("one KiB") << 1024.0 << "1.0 KB";
    QTest::newRow("one and a half KiB") << 1536.0 << "1.5 KB";
    // The unit is chosen from the exact amount, before rounding: 1048575 is below 1048576, so it
    // stays in KB, and 1048575 / 1024 = 1023.999 then rounds to 1024.0 instead of moving on to 1.0
    // MB.
    QTest::newRow("just below one MiB rounds up in KB") << 1048575.0 << "1024.0 KB";
    QTest::newRow("one MiB") << 1048576.0 << "1.0 MB";
    // 2359296 / 1048576 is exactly 2.25, a tie at one decimal place; the expected text rounds it
    // up, so a formatter that rounds ties to even would give 2.2 and fail here.
    QTest::newRow("2.25 MiB") << 2359296.0 << "2.3 MB";
    QTest::newRow("one GiB") << 1073741824.0 << "1.0 GB";
    QTest::newRow("5 TiB stays in GB") << 5497558138880.0 << "5120.0 GB";
    QTest::newRow("negative") << -1.0 << "0 B";
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0 B";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "0 B";
  }
  void bytesInBinaryUnits() {
    QFETCH(double, amount);
    QFETCH(QString, shown);
    QCOMPARE(TrafficFormat::bytes(amount), shown);
  }

  void sidebarEntries_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QVariantMap>("properties");
    const QVariantMap none;
    QTest::newRow("connection") << 0 << "link" << "Connection" << "连接" << "ConnectionScreen.qml" << none;
    QTest::newRow("user") << 1 << "person" << "User" << "用户" << "UserScreen.qml" << none;
    QTest::newRow("statistics") << 2 << "trendingUp" << "Statistics" << "统计" << "StatisticsScreen.qml" << none;
    QTest::newRow("settings") << 3 << "settings" << "Settings" << "设置" << "SettingsScreen.qml" << none;
    QTest::newRow("logs embedded") << 4 << "description" << "Logs" << "日志" << "LogsScreen.qml"
                                   << QVariantMap{{"embedded", true}};
    QTest::newRow("about embedded with the update check")
        << 5 << "info" << "About" << "关于" << "AboutScreen.qml"
        << QVariantMap{{"embedded", true}, {"showUpdateCheck", true}};
  }
  void sidebarEntries() {
    QFETCH(int, index);
    QFETCH(QString, icon);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QFETCH(QString, page);
    QFETCH(QVariantMap, properties);
    QCOMPARE(MainScreenModel::entries().size(), 6);
    bool isEnglish = true;
    MainScreenModel model({}, {}, [&isEnglish] { return isEnglish; });
    QVariantMap shown = model.entriesForView().at(index).toMap();
    QCOMPARE(shown.value("icon").toString(), icon);
    QCOMPARE(shown.value("label").toString(), english);
    QCOMPARE(shown.value("page").toString(), page);
    QCOMPARE(shown.value("properties").toMap(), properties);
    // The model asks the callback for the language but is not told when its answer changes;
    // languageChanged() is what makes views read the labels again, and it must signal once.
    isEnglish = false;
    QSignalSpy relabelled(&model, &MainScreenModel::entriesChanged);
    model.languageChanged();
    QCOMPARE(relabelled.size(), 1);
    QCOMPARE(model.entriesForView().at(index).toMap().value("label").toString(), chinese);
    model.select(index);
    QCOMPARE(model.currentPage(), page);
    QCOMPARE(model.currentPageProperties(), properties);
  }

  // Opening starts on Connection and initialises the data; every selection replays (selected),
  // only a change of entry moves the index; closing disposes the connection controller once.
  void openSelectAndClose() {
    int initialized = 0;
    int disposed = 0;
    MainScreenModel model([&] { ++initialized; }, [&] { ++disposed; });
    QSignalSpy moved(&model, &MainScreenModel::currentIndexChanged);
    QSignalSpy selected(&model, &MainScreenModel::selected);
    model.select(3);
    QCOMPARE(model.currentIndex(), 3);
    // The index is 3 already, so this call must emit selected without currentIndexChanged: two
    // selections, one move.
    model.select(3);
    QCOMPARE(moved.size(), 1);
    QCOMPARE(selected.size(), 2);
    // 6 and -1 lie just outside the valid 0 to 5 and must be ignored: the index stays 3 and
    // selected does not fire.
    model.select(6);
    model.select(-1);
    QCOMPARE(model.currentIndex(), 3);
    QCOMPARE(selected.size(), 2);

    // Opening from index 3 shows that open() itself goes back to 0 and does not rely on a fresh
    // model.
    model.open();
    QCOMPARE(model.currentIndex(), 0);
    QCOMPARE(initialized, 1);
    QCOMPARE(disposed, 0);
    model.close();
    QCOMPARE(disposed, 1);
    QCOMPARE(initialized, 1);
  }

  void statisticsFollowTheState_data() {
    QTest::addColumn<ConnectionStatus>("status");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("colour");
    QTest::newRow("disconnected") << ConnectionStatus::Disconnected << "Not Connected" << "未连接" << "#05683e";
    QTest::newRow("connecting") << ConnectionStatus::Connecting << "Connecting..." << "连接中..." << "#05683e";
    QTest::newRow("connected") << ConnectionStatus::Connected << "Connected" << "已连接" << "#33db87";
    QTest::newRow("disconnecting") << ConnectionStatus::Disconnecting << "Disconnecting..." << "断开中..." << "#05683e";
    QTest::newRow("error in red") << ConnectionStatus::Error << "Connection failed" << "连接失败" << "#ef4444";
  }
  void statisticsFollowTheState() {
    QFETCH(ConnectionStatus, status);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QFETCH(QString, colour);
    testing::RecordingLog log;
    testing::ManualClock clock;
    AppState state(log, clock);
    bool isEnglish = true;
    StatisticsModel model(state, [&isEnglish] { return isEnglish; });
    QSignalSpy changed(&model, &StatisticsModel::changed);
    state.updateConnectionStatus(status);
    // The third and fourth values are what the page shows as upload and download: 1536 / 1024
    // gives 1.5 KB, and 1073741824 is exactly 1.0 GB. The first two are zero, so reading them by
    // mistake would show 0 B.
    state.setTraffic(TrafficStats{0, 0, 1536, 1073741824});
    state.updateInterfaceInfo(InterfaceInfo{QStringLiteral("ZelvaneTun"), QStringLiteral("192.0.2.10"),
                                            QStringLiteral("198.18.0.2")});
    // A lower bound, one signal for each of the three updates; an update may signal more than once
    // without failing the test.
    QVERIFY(changed.size() >= 3);
    QCOMPARE(model.statusText(), english);
    QCOMPARE(model.statusColor().name(), colour);
    QCOMPARE(model.upload(), QStringLiteral("1.5 KB"));
    QCOMPARE(model.download(), QStringLiteral("1.0 GB"));
    QCOMPARE(model.interfaceName(), QStringLiteral("ZelvaneTun"));
    QCOMPARE(model.localIp(), QStringLiteral("192.0.2.10"));
    QCOMPARE(model.cloudIp(), QStringLiteral("198.18.0.2"));
    // The text is worked out on reading: no signal or state update follows this switch, yet the
    // next call returns Chinese.
    isEnglish = false;
    QCOMPARE(model.statusText(), chinese);
  }

  void unknownInterfaceShowsEmptyFields() {
    testing::RecordingLog log;
    testing::ManualClock clock;
    AppState state(log, clock);
    // No language callback is passed, so only fields that do not depend on the language are
    // checked.
    StatisticsModel model(state);
    QCOMPARE(model.interfaceName(), QString());
    QCOMPARE(model.localIp(), QString());
    QCOMPARE(model.cloudIp(), QString());
    QCOMPARE(model.upload(), QStringLiteral("0 B"));
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::MainPagesModelsTest)
#include "main_pages_models_test.moc"
