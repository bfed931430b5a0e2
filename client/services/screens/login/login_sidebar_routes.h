#pragma once

// What the login sidebar does on the stand-alone logs and about routes: "Login" closes the route,
// back to the login screen below it (or in its place when the route is the only one), and the
// other of "Logs" and "About" takes the route's place. The entry of the route shown does
// nothing. UI thread only.

#include <QObject>
#include <QString>

#include "core/app_navigator.h"

namespace zelvane::client {

class LoginSidebarRoutes : public QObject {
  Q_OBJECT

 public:
  // The sidebar's entries, as the login screen numbers them.
  static constexpr int kLogin = -1;
  static constexpr int kLogs = 4;
  static constexpr int kAbout = 5;

  // `navigator` outlives this object.
  explicit LoginSidebarRoutes(AppNavigator& navigator, QObject* parent = nullptr);

  // An entry chosen on the route the navigator shows; an unknown entry does nothing.
  Q_INVOKABLE void choose(int entry);

 private:
  AppNavigator& navigator_;
};

}  // namespace zelvane::client
