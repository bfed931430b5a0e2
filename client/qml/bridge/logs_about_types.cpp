/*
 * Fetches the logs and about services up front, while the sidebar routes are built on demand.
 */
#include "logs_about_types.h"

#include "qml_services.h"

namespace zelvane::client::qml {

void SetLogsAboutHandles(ServiceRegistry& registry) {
  LogsAboutHandles::logs = &registry.get<LogsController>();
  LogsAboutHandles::about = &registry.get<AboutModel>();
}

LogsController* LogsControllerForeign::create(QQmlEngine*, QJSEngine*) { return Handed(LogsAboutHandles::logs); }

AboutModel* AboutModelForeign::create(QQmlEngine*, QJSEngine*) { return Handed(LogsAboutHandles::about); }

// Dereferences the shared navigator handle, which must be set first; without Handed() the new
// object is left to the engine to delete.
LoginSidebarRoutes* LoginSidebarRoutesForeign::create(QQmlEngine*, QJSEngine*) {
  return new LoginSidebarRoutes(*ServiceHandles::navigator);
}

}  // namespace zelvane::client::qml
