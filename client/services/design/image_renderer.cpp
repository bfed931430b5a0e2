/*
 * Builds a picture in stages: the path is resolved to a file, decoded as PNG or drawn from SVG at
 * the fitted size, then cached under the requested size. A file that cannot be read or parsed
 * leaves the image null, which load turns into the broken box in one place. The mutex covers just
 * the cache, since decoding works on local objects.
 */
#include "services/design/image_renderer.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <utility>

namespace zelvane::client {

namespace {
const QSize kBrokenDefault(24, 24);
const QColor kRed(QStringLiteral("#EF4444"));

// A picture frame cracked across, in the error red.
const QByteArray kBrokenIcon = QByteArrayLiteral(
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#EF4444' stroke-width='2' "
    "stroke-linejoin='round'>"
    "<path d='M3 5h18v6l-4 3-4-3-4 3-6-3z'/>"
    "<path d='M3 15l6 3 4-3 4 3 4-3v4H3z'/>"
    "</svg>");

// `natural` scaled to fit `wanted` keeping its aspect ratio; a missing side of `wanted` follows the other.
QSize fitted(QSize natural, QSize wanted) {
  if (natural.isEmpty()) return wanted;
  if (wanted.width() <= 0 && wanted.height() <= 0) return natural;
  // A natural size of 200x100 with 0x50 wanted becomes 100x50.
  if (wanted.width() <= 0) wanted.setWidth(natural.width() * wanted.height() / natural.height());
  if (wanted.height() <= 0) wanted.setHeight(natural.height() * wanted.width() / natural.width());
  // Fitting 1000x10 into 50x50 gives 50x0 in whole pixels; the side is raised to 1 because an
  // image with an empty side is null and would count as broken.
  return natural.scaled(wanted, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QString cacheKey(const QString& path, QSize size) {
  // The size is the requested one, so a picture asked for at 0x0 and at its natural size takes two
  // entries.
  return QStringLiteral("%1x%2:%3").arg(size.width()).arg(size.height()).arg(path);
}
}  // namespace

ImageRenderer::ImageRenderer(QString assetRoot, qsizetype cacheBytes)
    : assetRoot_(std::move(assetRoot)), cache_(cacheBytes) {}

bool ImageRenderer::isAsset(const QString& path) { return path.startsWith(QLatin1String("assets/")); }

bool ImageRenderer::isRaster(const QString& path) { return path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive); }

QString ImageRenderer::location(const QString& path) const {
  if (!isAsset(path)) return path;
  return assetRoot_.endsWith(QLatin1Char('/')) ? assetRoot_ + path : assetRoot_ + QLatin1Char('/') + path;
}

ImageRenderer::Result ImageRenderer::render(const QString& path, QSize size) {
  const QString key = cacheKey(path, size);
  {
    QMutexLocker lock(&mutex_);
    // Copied while the lock is held, because an insert from another thread may delete the cached
    // object.
    if (const QImage* cached = cache_.object(key)) return {*cached, false};
  }
  // Runs unlocked so that a slow decode does not hold up other threads. Two of them may build the
  // same picture; the later insert then replaces the earlier.
  Result result = load(path, size);
  if (!result.broken) {
    QMutexLocker lock(&mutex_);
    // The cache owns the new QImage and deletes it at once if its cost exceeds the whole limit;
    // result keeps its own reference to the pixels.
    cache_.insert(key, new QImage(result.image), std::max<qsizetype>(1, result.image.sizeInBytes()));
  }
  return result;
}

ImageRenderer::Result ImageRenderer::load(const QString& path, QSize size) const {
  const QString from = location(path);
  QImage image;
  if (isRaster(path)) {
    if (image.load(from, "PNG")) {
      const QSize target = fitted(image.size(), size);
      if (target != image.size()) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
  } else {
    QFile file(from);
    QSvgRenderer svg;
    if (file.open(QIODevice::ReadOnly) && svg.load(file.readAll()) && svg.isValid()) {
      image = QImage(fitted(svg.defaultSize(), size), QImage::Format_ARGB32_Premultiplied);
      // A new QImage has uninitialised pixels, which would show wherever the SVG draws nothing.
      image.fill(Qt::transparent);
      QPainter painter(&image);
      svg.render(&painter);
    }
  }
  if (image.isNull()) return {brokenImage(size), true};
  return {image, false};
}

QImage ImageRenderer::brokenImage(QSize size) {
  // A missing side copies the other: 0x40 becomes 40x40, and 0x0 becomes 24x24.
  if (size.width() <= 0) size.setWidth(size.height() > 0 ? size.height() : kBrokenDefault.width());
  if (size.height() <= 0) size.setHeight(size.width());
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  QColor tint = kRed;
  tint.setAlphaF(0.1f);
  image.fill(tint);
  // A 100x60 box gets an icon of side 30 at (35, 15); a box one pixel wide gets side 0 and shows
  // the tint alone.
  const int side = std::min(size.width(), size.height()) / 2;
  if (side > 0) {
    QPainter painter(&image);
    QSvgRenderer icon(kBrokenIcon);
    icon.render(&painter, QRectF((size.width() - side) / 2.0, (size.height() - side) / 2.0, side, side));
  }
  return image;
}

}  // namespace zelvane::client
