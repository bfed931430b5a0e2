#pragma once

// The pictures of ImageRenderer for QML, as "image://zelvane-image/<path, percent-encoded>":
//   Image { source: "image://zelvane-image/" + encodeURIComponent(path); sourceSize: Qt.size(w, h) }
// The engine owns the provider (QQmlEngine::addImageProvider); the renderer, and so its cache,
// outlives the engine.

#include <QQuickImageProvider>

#include "services/design/image_renderer.h"

namespace zelvane::client {

class ImageProvider final : public QQuickImageProvider {
 public:
  static inline const QString kName = QStringLiteral("zelvane-image");

  explicit ImageProvider(ImageRenderer& renderer);

  // `id`: the percent-encoded path. `size`: set to the size of the returned picture.
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

 private:
  ImageRenderer& renderer_;
};

}  // namespace zelvane::client
