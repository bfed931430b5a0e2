/*
 * Checks how the font service turns requested weights and named styles into fonts, which face
 * really draws Chinese text, and how a style reaches QML. The weight and style tests run from data
 * tables, while the others build one service and inspect the resulting fonts. Weight mapping runs
 * through the whole suite: it applies to created fonts, to text styles and to fonts passed in from
 * outside.
 */
#include <QtTest>

#include <QFontDatabase>
#include <QFontInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include "services/design/font_service.h"

using namespace zelvane::client;
using Style = FontService::Style;

class FontServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void mapsWeights_data() {
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("used");
    // Light weights collapse to 300 and, further down, heavy ones to 700; only 400 and 500 stay as
    // they are.
    for (int w : {100, 200, 300}) QTest::addRow("%d", w) << w << 300;
    QTest::newRow("400") << 400 << 400;
    QTest::newRow("500") << 500 << 500;
    for (int w : {600, 700, 800, 900}) QTest::addRow("%d", w) << w << 700;
    // Values that are not one of the nine hundreds fall back to 400 rather than to a neighbour:
    // 350 gives 400, not 300.
    for (int w : {0, 350, 1000, -100}) QTest::addRow("other %d", w) << w << 400;
  }
  void mapsWeights() {
    QFETCH(int, requested);
    QFETCH(int, used);
    QCOMPARE(FontService::mapWeight(requested), used);
    QCOMPARE(FontService().createFont(requested, 14).weight(), used);
  }

  void textStyles_data() {
    QTest::addColumn<Style>("style");
    QTest::addColumn<int>("weight");
    QTest::addColumn<int>("size");
    QTest::addColumn<double>("letterSpacing");
    QTest::addColumn<double>("lineHeightPixels");

    QTest::newRow("display large") << Style::DisplayLarge << 700 << 20 << -0.05 << 23.0;
    // A line height of 0.0 is what a style without one of its own reports.
    QTest::newRow("title large: 600 drawn as 700") << Style::TitleLarge << 700 << 18 << 0.0 << 0.0;
    QTest::newRow("title medium") << Style::TitleMedium << 500 << 16 << 0.0 << 20.0;
    // Line heights keep their fraction: 20.02 is 14 x 1.43, and 20.04 below is 12 x 1.67.
    QTest::newRow("body medium") << Style::BodyMedium << 400 << 14 << 0.0 << 20.02;
    QTest::newRow("label small") << Style::LabelSmall << 400 << 12 << 0.0 << 20.04;
  }
  void textStyles() {
    QFETCH(Style, style);
    QFETCH(int, weight);
    QFETCH(int, size);
    QFETCH(double, letterSpacing);
    QFETCH(double, lineHeightPixels);
    FontService fonts;

    const TextStyle text = fonts.textStyle(style);

    QCOMPARE(text.weight(), weight);
    QCOMPARE(text.pixelSize(), size);
    QCOMPARE(text.letterSpacing, letterSpacing);
    // QFont keeps spacing in steps of 1/64 pixel, so -0.05 comes back as about -0.047. The exact
    // value is checked on `TextStyle` above.
    QVERIFY(qAbs(text.font.letterSpacing() - letterSpacing) <= 1.0 / 64);
    QCOMPARE(text.lineHeightPixels(), lineHeightPixels);
    QCOMPARE(text.font.families().front(), fonts.family());
  }

  void chineseIsDrawnWithASimplifiedChineseFace() {
    FontService fonts;
    // QFontInfo names the face the system matched, whereas QFont only repeats the family asked
    // for.
    const QString drawnWith = QFontInfo(fonts.textStyle(Style::BodyMedium).font).family();
    QVERIFY2(QFontDatabase::writingSystems(drawnWith).contains(QFontDatabase::SimplifiedChinese),
             qPrintable(drawnWith));
    QCOMPARE(drawnWith, fonts.family());
  }

  void applyFamilyKeepsTheRest() {
    FontService fonts;
    QFont given("Courier");
    given.setPixelSize(11);
    given.setItalic(true);
    given.setWeight(QFont::DemiBold);

    const QFont applied = fonts.applyFamily(given);

    QCOMPARE(applied.families().front(), fonts.family());
    QVERIFY(applied.families().contains("SourceHanSansCN"));
    QCOMPARE(applied.pixelSize(), 11);
    QVERIFY(applied.italic());
    // Weight is the exception to keeping the rest: DemiBold is 600, which the mapping turns into
    // 700, Bold.
    QCOMPARE(applied.weight(), QFont::Bold);
  }

  void qmlReadsAStyle() {
    // Declared before the engine so that it outlives the QML that refers to it.
    FontService fonts;
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("fonts", &fonts);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nQtObject {\n"
                      "  property var style: fonts.textStyle(" +
                          QByteArray::number(int(Style::BodyMedium)) +
                          ")\n"
                          "  property font font: style.font\n"
                          "  property real lineHeight: style.lineHeightPixels\n}",
                      QUrl());
    std::unique_ptr<QObject> bound(component.create());
    QVERIFY2(bound, qPrintable(component.errorString()));

    QCOMPARE(bound->property("font").value<QFont>().pixelSize(), 14);
    QCOMPARE(bound->property("font").value<QFont>().family(), fonts.family());
    QCOMPARE(bound->property("lineHeight").toDouble(), 20.02);
  }
};

// Fonts and the font database need a GUI application, which this macro creates.
QTEST_MAIN(FontServiceTest)
#include "font_service_test.moc"
