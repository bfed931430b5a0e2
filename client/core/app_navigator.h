#pragma once

// The application's routes and the one being shown: "/" (login), "/main", "/logs", "/about".
// The QML application view shows the current route's screen and animates the change; the
// navigator is what the registry keeps as the root view's navigator key.

#include <QObject>
#include <QString>
#include <QStringList>

namespace zelvane::client {

class AppNavigator : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString currentRoute READ currentRoute NOTIFY currentRouteChanged)
  Q_PROPERTY(int depth READ depth NOTIFY currentRouteChanged)

 public:
  static inline const QStringList kRoutes{QStringLiteral("/"), QStringLiteral("/main"), QStringLiteral("/logs"),
                                         QStringLiteral("/about")};

  explicit AppNavigator(QObject* parent = nullptr);

  QString currentRoute() const { return stack_.last(); }
  int depth() const { return static_cast<int>(stack_.size()); }

  // Each returns false, and changes nothing, for a route that does not exist (or, for pop, when
  // only the first route is left).
  Q_INVOKABLE bool push(const QString& route);
  Q_INVOKABLE bool replace(const QString& route);
  Q_INVOKABLE bool pop();

 Q_SIGNALS:
  // `how`: "push", "replace" or "pop", for the view's transition.
  void currentRouteChanged(const QString& route, const QString& how);

 private:
  QStringList stack_{QStringLiteral("/")};
};

}  // namespace zelvane::client
