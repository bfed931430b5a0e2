#pragma once

// The fonts of the interface: the family with its fallbacks, the weight mapping, and the text
// styles of the design system. The family is "SourceHanSansCN" where installed; otherwise the
// platform's CJK fonts in order (on Linux "Noto Sans CJK SC", the same design), so Chinese text is
// always drawn with a Simplified Chinese face rather than whatever font fontconfig falls back to.
// Needs the QGuiApplication (it asks the font database which families exist).

#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>

#include "services/design/text_style.h"

namespace zelvane::client {

class FontService : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString family READ family CONSTANT)
  Q_PROPERTY(QStringList families READ families CONSTANT)

 public:
  enum class Style {
    DisplayLarge,
    DisplayMedium,
    TitleLarge,
    HeadlineLarge,
    HeadlineMedium,
    TitleMedium,
    BodyLarge,
    BodyMedium,
    BodySmall,
    LabelSmall,
  };
  Q_ENUM(Style)

  static inline const QString kFamily = QStringLiteral("SourceHanSansCN");
  // Tried in this order after kFamily.
  static inline const QStringList kPlatformFamilies = {QStringLiteral("PingFang SC"), QStringLiteral("Noto Sans CJK SC"),
                                                       QStringLiteral("Source Han Sans SC"), QStringLiteral("Roboto")};

  explicit FontService(QObject* parent = nullptr);

  // 100-300 -> 300, 400 -> 400, 500 -> 500, 600-900 -> 700, anything else -> 400.
  static int mapWeight(int weight);

  // The first family of the list that is installed (what a QML `font.family` should be).
  QString family() const { return family_; }
  // kFamily, then kPlatformFamilies: the list every font carries, for glyph fallback.
  QStringList families() const;

  // A font of the interface family with the mapped weight.
  Q_INVOKABLE QFont createFont(int weight, int pixelSize, double letterSpacing = 0) const;
  // `font` with the interface family and its weight mapped; everything else kept.
  Q_INVOKABLE QFont applyFamily(QFont font) const;
  Q_INVOKABLE zelvane::client::TextStyle textStyle(zelvane::client::FontService::Style style) const;

 private:
  QString family_;
};

}  // namespace zelvane::client
