/*
 * Decodes the id and asks the shared renderer for the picture; the broken flag is dropped, so QML
 * receives the broken-image box as an ordinary picture.
 */
#include "services/design/image_provider.h"

#include <QUrl>

namespace zelvane::client {

ImageProvider::ImageProvider(ImageRenderer& renderer)
    : QQuickImageProvider(QQuickImageProvider::Image), renderer_(renderer) {}

QImage ImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  QImage image = renderer_.render(QUrl::fromPercentEncoding(id.toUtf8()), requestedSize).image;
  if (size) *size = image.size();
  return image;
}

}  // namespace zelvane::client
