/*
 * Turns a sidebar entry into a navigator call: "Login" pops the route, while logs and about
 * replace each other, so switching between them stacks no routes.
 */
#include "services/screens/login/login_sidebar_routes.h"

namespace zelvane::client {

LoginSidebarRoutes::LoginSidebarRoutes(AppNavigator& navigator, QObject* parent)
    : QObject(parent), navigator_(navigator) {}

void LoginSidebarRoutes::choose(int entry) {
  QString route;
  switch (entry) {
    case kLogin:
      // A false pop() means no route was closed.
      if (!navigator_.pop()) navigator_.replace(QStringLiteral("/"));
      return;
    case kLogs: route = QStringLiteral("/logs"); break;
    case kAbout: route = QStringLiteral("/about"); break;
    default: return;
  }
  if (navigator_.currentRoute() != route) navigator_.replace(route);
}

}  // namespace zelvane::client
