#pragma once

// Pictures by path, as every image of the screens is named: "assets/..." is an application asset
// (under the asset root), anything else a file on disk; ".png" is a raster image, anything else
// SVG. A picture that cannot be loaded becomes a box of the requested size tinted red with a
// broken-image icon of half its smaller side. Built pictures are cached by path and size, so each
// is decoded once; failures are not cached (a logo being downloaded shows once it is there).
// Thread-safe: QML's image loader may call it from its own thread.

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QSize>
#include <QString>

namespace zelvane::client {

class ImageRenderer {
 public:
  struct Result {
    QImage image;
    // The broken-image box stands in for the picture.
    bool broken = false;
  };

  // `assetRoot`: the folder "assets/..." paths live in (":/zelvane/" in the application).
  // `cacheBytes`: the most the cache holds; the oldest pictures go first beyond it.
  explicit ImageRenderer(QString assetRoot, qsizetype cacheBytes = 32 * 1024 * 1024);

  static bool isAsset(const QString& path);
  static bool isRaster(const QString& path);
  // Where `path` is read from.
  QString location(const QString& path) const;

  // The picture fitted into `size` with its aspect ratio kept; an invalid size (or a side <= 0)
  // takes the picture's own size (or side). The broken box is `size`, 24 x 24 where not given.
  Result render(const QString& path, QSize size);
  static QImage brokenImage(QSize size);

 private:
  Result load(const QString& path, QSize size) const;

  QString assetRoot_;
  QMutex mutex_;
  QCache<QString, QImage> cache_;
};

}  // namespace zelvane::client
