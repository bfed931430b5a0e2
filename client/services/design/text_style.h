#pragma once

// One text style of the design system as QML uses it:
//   Text { font: style.font; lineHeightMode: Text.FixedHeight; lineHeight: style.lineHeightPixels }
// (only where style.lineHeight is set; 0 means the font's own line spacing).

#include <QFont>
#include <QObject>
#include <QString>

namespace zelvane::client {

class TextStyle {
  Q_GADGET
  Q_PROPERTY(QFont font MEMBER font)
  Q_PROPERTY(int weight READ weight)
  Q_PROPERTY(int pixelSize READ pixelSize)
  Q_PROPERTY(double letterSpacing MEMBER letterSpacing)
  Q_PROPERTY(double lineHeight MEMBER lineHeight)
  Q_PROPERTY(double lineHeightPixels READ lineHeightPixels)

 public:
  int weight() const { return font.weight(); }
  int pixelSize() const { return font.pixelSize(); }
  // The line height as a multiple of the size, or 0.
  double lineHeightPixels() const { return lineHeight * font.pixelSize(); }

  QFont font;
  // In pixels, as given; `font` holds it rounded to 1/64 pixel.
  double letterSpacing = 0;
  double lineHeight = 0;
};

}  // namespace zelvane::client
