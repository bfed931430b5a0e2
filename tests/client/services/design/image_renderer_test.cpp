/*
 * Checks how pictures are found, scaled, cached and replaced by a broken-image box, first on the
 * renderer itself and then through a QML image provider. Each test works in a new temporary folder
 * that serves as the renderer's root, and writes small one-colour PNG or SVG files there. Size,
 * centre pixel and the `broken` flag then show whether the picture or the box was drawn.
 */
#include <QtTest>

#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>

#include "services/design/image_provider.h"
#include "services/design/image_renderer.h"

using namespace zelvane::client;

namespace {

// Pure colours survive scaling unchanged at the centre, and neither can pass for the red of the
// broken-image icon.
const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 255, 0);

QByteArray svgOf(const QColor& color) {
  return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10' width='10' height='10'>"
                        "<rect width='10' height='10' fill='%1'/></svg>")
      .arg(color.name())
      .toUtf8();
}

// Encodes in memory, so a row can put the same bytes under a name of either type.
QByteArray pngOf(const QColor& color, QSize size) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Demands full opacity, so the faint tint around the icon and its half-covered edge pixels don't
// count.
bool isErrorRed(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 120 && qAlpha(pixel) == 255; }

}  // namespace

class ImageRendererTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // QtTest calls this before every test and every data row, so no file from one row can satisfy
  // the next.
  void init() {
    QVERIFY(root_.emplace().isValid());
    QVERIFY(QDir(root_->path()).mkpath("assets/icons"));
  }
  void cleanup() { root_.reset(); }

  void loadsByNameAndPlace_data() {
    QTest::addColumn<QString>("path");  // "<root>" stands for the temporary folder
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("drawnSize");
    QTest::addColumn<QColor>("centre");  // invalid: the broken-image box

    // Fitting keeps the proportions: 40 x 20 into 20 x 20 is limited by the width and gives 20 x
    // 10.
    QTest::newRow("png file on disk, fitted") << "<root>/logo.png" << pngOf(kGreen, {40, 20}) << QSize(20, 20)
                                              << QSize(20, 10) << kGreen;
    // An invalid size means no scaling.
    QTest::newRow("png at its own size") << "<root>/logo.png" << pngOf(kGreen, {40, 20}) << QSize() << QSize(40, 20)
                                         << kGreen;
    QTest::newRow("svg asset at the asked size") << "assets/icons/shield.svg" << svgOf(kBlue) << QSize(30, 30)
                                                 << QSize(30, 30) << kBlue;
    // A side of 0 is left open and follows from the other: the square drawing at width 16 becomes
    // 16 x 16.
    QTest::newRow("svg file on disk, one side given") << "<root>/assets/icons/shield.svg" << svgOf(kBlue)
                                                      << QSize(16, 0) << QSize(16, 16) << kBlue;
    // The decoder follows the file name, not the content, so mismatched bytes count as broken. The
    // box then fills the whole 48 x 32 asked for, with no fitting.
    QTest::newRow("png bytes under an svg name") << "<root>/logo.svg" << pngOf(kGreen, {8, 8}) << QSize(48, 32)
                                                 << QSize(48, 32) << QColor();
    QTest::newRow("svg bytes under a png name") << "<root>/logo.png" << svgOf(kBlue) << QSize(48, 32)
                                                << QSize(48, 32) << QColor();
    QTest::newRow("missing asset") << "assets/icons/none.svg" << QByteArray() << QSize(48, 32) << QSize(48, 32)
                                   << QColor();
  }
  void loadsByNameAndPlace() {
    QFETCH(QString, path);
    QFETCH(QByteArray, content);
    QFETCH(QSize, size);
    QFETCH(QSize, drawnSize);
    QFETCH(QColor, centre);
    path.replace("<root>", root_->path());
    // Asset paths are relative and resolve below the root; others are used as they stand. Empty
    // content means the file is not created, as in the missing asset row.
    if (!content.isEmpty()) write(ImageRenderer::isAsset(path) ? root_->filePath(path) : path, content);
    ImageRenderer renderer(root_->path());

    const ImageRenderer::Result result = renderer.render(path, size);

    QCOMPARE(result.image.size(), drawnSize);
    QCOMPARE(result.broken, !centre.isValid());
    // For the 20 x 10 result this is pixel (10, 5), well away from any blended edge.
    const QRgb middle = result.image.pixel(drawnSize.width() / 2, drawnSize.height() / 2);
    if (centre.isValid()) QCOMPARE(QColor(middle), centre);
  }

  void brokenBoxIsTintedWithAnIconOfHalfTheSmallerSide() {
    const QImage box = ImageRenderer::brokenImage(QSize(80, 40));

    QCOMPARE(box.size(), QSize(80, 40));
    // Centred means x = (80 - 20) / 2 = 30 and y = (40 - 20) / 2 = 10.
    const QRect icon(30, 10, 20, 20);  // 20 = half of 40, centred
    int iconPixels = 0;
    for (int y = 0; y < box.height(); ++y) {
      for (int x = 0; x < box.width(); ++x) {
        const QRgb pixel = box.pixel(x, y);
        if (!icon.contains(x, y)) {
          QVERIFY2(qAlpha(pixel) > 0 && qAlpha(pixel) < 64 && qRed(pixel) > qGreen(pixel), "tint outside the icon");
        } else if (isErrorRed(pixel)) {
          ++iconPixels;
        }
      }
    }
    // The icon doesn't fill its 400 pixel square, so the test asks only for a clear number of red
    // pixels.
    QVERIFY(iconPixels > 20);
  }

  void decodesEachPathAndSizeOnce() {
    const QString path = root_->filePath("logo.png");
    write(path, pngOf(kGreen, {10, 10}));
    ImageRenderer renderer(root_->path());
    QVERIFY(!renderer.render(path, {10, 10}).broken);
    // With the file gone, a good result can come only from the cache.
    QFile::remove(path);

    QVERIFY(!renderer.render(path, {10, 10}).broken);  // from the cache
    QVERIFY(renderer.render(path, {20, 20}).broken);   // another size is decoded again
  }

  void aFailureIsNotRemembered() {
    const QString path = root_->filePath("brand.png");
    ImageRenderer renderer(root_->path());
    // The file does not exist yet. Had this failure been cached, the same path and size would
    // still be broken after the write below.
    QVERIFY(renderer.render(path, {10, 10}).broken);

    write(path, pngOf(kGreen, {10, 10}));

    QVERIFY(!renderer.render(path, {10, 10}).broken);
  }

  void qmlImageThroughTheProvider() {
    write(root_->filePath("assets/icons/shield.svg"), svgOf(kBlue));
    const QString onDisk = root_->filePath("with space/logo.png");
    QVERIFY(QDir().mkpath(QFileInfo(onDisk).path()));
    write(onDisk, pngOf(kGreen, {8, 8}));
    // The provider refers to this renderer, so it is declared before the engine and destroyed
    // after it.
    ImageRenderer renderer(root_->path());
    QQmlEngine engine;
    // The engine takes ownership of the provider.
    engine.addImageProvider(ImageProvider::kName, new ImageProvider(renderer));

    for (const QString& path : {QStringLiteral("assets/icons/shield.svg"), onDisk}) {
      QQmlComponent component(&engine);
      component.setData(QStringLiteral("import QtQuick\nImage { source: \"image://zelvane-image/\" + "
                                       "encodeURIComponent(\"%1\"); sourceSize: Qt.size(24, 12) }")
                            .arg(path)
                            .toUtf8(),
                        QUrl());
      std::unique_ptr<QObject> image(component.create());
      QVERIFY2(image, qPrintable(component.errorString()));
      // Retries while the event loop runs, as the image may not be ready straight after creation.
      QTRY_COMPARE(image->property("status").toInt(), 1);  // Image.Ready, not Image.Error
      // Square pictures fitted into 24 x 12; the broken box would fill it.
      QCOMPARE(image->property("implicitWidth").toInt(), 12);
      QCOMPARE(image->property("implicitHeight").toInt(), 12);
    }
  }

 private:
  // The file is closed on return, so the content is on disk before a render. A failed QVERIFY here
  // leaves only this helper, not the calling test.
  static void write(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }

  // Optional so that `init` can create a new folder for each run; resetting it deletes the folder
  // with its files.
  std::optional<QTemporaryDir> root_;
};

QTEST_MAIN(ImageRendererTest)
#include "image_renderer_test.moc"
