#include "services/shell/tray_look.h"

#include <QPainter>

#include "services/screens/connection/connection_screen_texts.h"

namespace zelvane::client::tray_look {

Look lookOf(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::Connected:
      return Look::Connected;
    case ConnectionStatus::Connecting:
    case ConnectionStatus::Disconnecting:
      return Look::Busy;
    case ConnectionStatus::Error:
      return Look::Error;
    case ConnectionStatus::Disconnected:
      break;
  }
  return Look::Disconnected;
}

QString toolTip(ConnectionStatus status, bool english) {
  // The screen's line ends an in-between state with "..."; a tooltip names the state only.
  QString state = connection_screen::statusText(status, english);
  while (state.endsWith(QLatin1Char('.'))) state.chop(1);
  return QStringLiteral("Ovex – ") + state;
}

QColor badgeColor(Look look) {
  switch (look) {
    case Look::Connected:
      return QColor(0x33, 0xDB, 0x87);  // the theme's success green
    case Look::Busy:
      return QColor(0xF5, 0x9E, 0x0B);  // amber
    case Look::Error:
      return QColor(0xEF, 0x44, 0x44);  // the theme's error red
    case Look::Disconnected:
      break;
  }
  return {};
}

bool colouredShield(Look look) { return look == Look::Connected; }

QImage render(const QIcon& shield, Look look, int size) {
  const QPixmap source = shield.pixmap(size, size);
  if (source.isNull()) return {};
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QImage face = source.toImage().convertToFormat(QImage::Format_ARGB32);
  if (!colouredShield(look)) {
    // Grey by luminance, a little lighter so it reads as "off" beside coloured icons.
    for (int y = 0; y < face.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(face.scanLine(y));
      for (int x = 0; x < face.width(); ++x) {
        const int grey = qMin(255, qGray(line[x]) + 40);
        line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
      }
    }
  }
  painter.drawImage(QRect(0, 0, size, size), face);
  const QColor badge = badgeColor(look);
  if (badge.isValid()) {
    // A dot of 45 % of the icon with a white ring, so it stands apart from the shield.
    const qreal diameter = size * 0.45;
    const QRectF dot(size - diameter, size - diameter, diameter, diameter);
    painter.setPen(QPen(Qt::white, qMax<qreal>(1.0, size / 16.0)));
    painter.setBrush(badge);
    painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  return image;
}

QIcon icon(const QIcon& shield, Look look) {
  QIcon result;
  for (const int size : {16, 22, 24, 32, 48, 64}) {
    const QImage image = render(shield, look, size);
    if (!image.isNull()) result.addPixmap(QPixmap::fromImage(image));
  }
  return result;
}

}  // namespace zelvane::client::tray_look
