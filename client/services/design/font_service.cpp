/*
 * Chooses one family at construction and builds fonts around it, so a font installed later does
 * not change the choice. createFont sets size, weight and spacing, then goes through applyFamily
 * for the family list; textStyle picks a style's numbers and builds on createFont.
 */
#include "services/design/font_service.h"

#include <QFontDatabase>

namespace zelvane::client {

FontService::FontService(QObject* parent) : QObject(parent) {
  const QStringList all = families();
  // Stands when no candidate is installed, so family() is not left empty.
  family_ = all.front();
  for (const QString& candidate : all) {
    if (QFontDatabase::hasFamily(candidate)) {
      family_ = candidate;
      break;
    }
  }
}

int FontService::mapWeight(int weight) {
  switch (weight) {
    case 100:
    case 200:
    case 300:
      return 300;
    case 500:
      return 500;
    case 600:
    case 700:
    case 800:
    case 900:
      return 700;
    // Weights match by exact hundreds, not by range: 650 ends up here and gives 400, not 700.
    default:
      return 400;
  }
}

QStringList FontService::families() const { return QStringList{kFamily} + kPlatformFamilies; }

QFont FontService::createFont(int weight, int pixelSize, double letterSpacing) const {
  QFont font;
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(mapWeight(weight)));
  if (letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return applyFamily(font);
}

QFont FontService::applyFamily(QFont font) const {
  QStringList list = families();
  // Removed before it is prepended, so the chosen family leads without appearing twice: with
  // "Roboto" chosen, the list starts "Roboto", "SourceHanSansCN".
  list.removeAll(family_);
  list.prepend(family_);
  font.setFamilies(list);
  // Fonts from createFont arrive already mapped; mapping again changes nothing, because 300, 400,
  // 500 and 700 map to themselves.
  font.setWeight(static_cast<QFont::Weight>(mapWeight(font.weight())));
  return font;
}

TextStyle FontService::textStyle(Style style) const {
  struct Spec {
    int weight;
    int size;
    double letterSpacing;
    double lineHeight;
  };
  const Spec spec = [style]() -> Spec {
    switch (style) {
      case Style::DisplayLarge:
        // The last number multiplies the size: 20 * 1.15 gives lines of 23 pixels.
        return {700, 20, -0.05, 1.15};
      case Style::DisplayMedium:
      case Style::TitleLarge:
        return {600, 18, 0, 0};
      case Style::HeadlineLarge:
        return {600, 24, 0, 0};
      case Style::HeadlineMedium:
        return {600, 20, 0, 0};
      case Style::TitleMedium:
        return {500, 16, 0, 1.25};
      case Style::BodyLarge:
        return {400, 16, 0, 0};
      case Style::BodyMedium:
        return {400, 14, 0, 1.43};
      case Style::BodySmall:
        return {500, 14, 0, 1.43};
      case Style::LabelSmall:
        return {400, 12, 0, 1.67};
    }
    return {400, 14, 0, 0};
  }();
  return TextStyle{createFont(spec.weight, spec.size, spec.letterSpacing), spec.letterSpacing, spec.lineHeight};
}

}  // namespace zelvane::client
