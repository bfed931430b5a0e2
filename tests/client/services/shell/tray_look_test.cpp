// The tray's look per connection status: which look, the tooltip in both languages, and the
// pictures (the shield in colour only while connected, the dot's colour). Keeps a picture of each
// look (tray-look-<look>.png, 64 px) in $ZELVANE_UI_ARTEFACTS.

#include <QDir>
#include <QtTest>

#include "services/shell/tray_look.h"

namespace zelvane::client {

using tray_look::Look;

namespace {

QIcon Shield() { return QIcon(QStringLiteral(ZELVANE_TEST_TRAY_ICON)); }

// How far a pixel is from grey (0 for grey, black and white).
int Chroma(QRgb pixel) {
  return qMax(qRed(pixel), qMax(qGreen(pixel), qBlue(pixel))) - qMin(qRed(pixel), qMin(qGreen(pixel), qBlue(pixel)));
}

// The most coloured pixel of the shield's upper half (above the dot).
int ShieldChroma(const QImage& image) {
  int most = 0;
  for (int y = 0; y < image.height() / 2; ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > 200) most = qMax(most, Chroma(image.pixel(x, y)));
    }
  }
  return most;
}

}  // namespace

class TrayLookTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void eachStatusHasItsLookAndTooltip_data() {
    QTest::addColumn<ConnectionStatus>("status");
    QTest::addColumn<Look>("look");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::newRow("disconnected") << ConnectionStatus::Disconnected << Look::Disconnected << "Ovex – Not Connected"
                                  << "Ovex – 未连接";
    QTest::newRow("connecting") << ConnectionStatus::Connecting << Look::Busy << "Ovex – Connecting"
                                << "Ovex – 连接中";
    QTest::newRow("disconnecting") << ConnectionStatus::Disconnecting << Look::Busy << "Ovex – Disconnecting"
                                   << "Ovex – 断开中";
    QTest::newRow("connected") << ConnectionStatus::Connected << Look::Connected << "Ovex – Connected"
                               << "Ovex – 已连接";
    QTest::newRow("error") << ConnectionStatus::Error << Look::Error << "Ovex – Not Connected" << "Ovex – 未连接";
  }
  void eachStatusHasItsLookAndTooltip() {
    QFETCH(ConnectionStatus, status);
    QFETCH(Look, look);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QCOMPARE(tray_look::lookOf(status), look);
    QCOMPARE(tray_look::toolTip(status, true), english);
    QCOMPARE(tray_look::toolTip(status, false), chinese);
  }

  void eachLookIsDrawnFromTheShield_data() {
    QTest::addColumn<Look>("look");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("coloured");
    QTest::addColumn<QColor>("dot");  // invalid: none
    QTest::newRow("disconnected") << Look::Disconnected << "disconnected" << false << QColor();
    QTest::newRow("busy") << Look::Busy << "connecting" << false << QColor("#F59E0B");
    QTest::newRow("connected") << Look::Connected << "connected" << true << QColor("#33DB87");
    QTest::newRow("error") << Look::Error << "error" << false << QColor("#EF4444");
  }
  void eachLookIsDrawnFromTheShield() {
    QFETCH(Look, look);
    QFETCH(QString, name);
    QFETCH(bool, coloured);
    QFETCH(QColor, dot);
    const int size = 64;
    const QImage image = tray_look::render(Shield(), look, size);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(size, size));
    // The shield's own green only while connected; grey otherwise.
    QCOMPARE(ShieldChroma(image) > 40, coloured);
    QCOMPARE(ShieldChroma(image) == 0, !coloured);
    // The dot's centre, in the lower right corner.
    const QColor centre = image.pixelColor(size - int(size * 0.45 / 2), size - int(size * 0.45 / 2));
    if (dot.isValid()) {
      QCOMPARE(centre.rgb(), dot.rgb());
    } else {
      QVERIFY(Chroma(centre.rgba()) == 0);
    }
    QVERIFY(!tray_look::icon(Shield(), look).isNull());
    QVERIFY(tray_look::icon(Shield(), look).availableSizes().contains(QSize(16, 16)));

    const QString folder = qEnvironmentVariable("ZELVANE_UI_ARTEFACTS");
    if (folder.isEmpty()) return;
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(image.save(folder + QStringLiteral("/tray-look-") + name + QStringLiteral(".png")));
  }

  void noShieldNoPicture() {
    QVERIFY(tray_look::render(QIcon(QStringLiteral("/nonexistent/app.ico")), Look::Connected, 32).isNull());
  }
};

}  // namespace zelvane::client

QTEST_MAIN(zelvane::client::TrayLookTest)
#include "tray_look_test.moc"
