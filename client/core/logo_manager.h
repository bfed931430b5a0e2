#pragma once

#include <QObject>
#include <QString>

namespace zelvane::client {

// The logo every screen shows: an asset path ("assets/...") or a file on disk (a downloaded
// brand logo). Listeners are told only when the path really changes.
class LogoManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString logoPath READ logoPath NOTIFY logoPathChanged)

 public:
  static inline const QString kDefaultLogo = QStringLiteral("assets/icons/zelvane_r.svg");

  explicit LogoManager(QObject* parent = nullptr);

  QString logoPath() const { return path_; }
  void setLogoPath(const QString& path);
  void resetToDefaultLogo() { setLogoPath(kDefaultLogo); }

 Q_SIGNALS:
  void logoPathChanged(const QString& path);

 private:
  QString path_ = kDefaultLogo;
};

}  // namespace zelvane::client
