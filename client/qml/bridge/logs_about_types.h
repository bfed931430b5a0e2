#pragma once

// The logs and about area's services as QML singletons (see qml_services.h for the pattern), and
// the logs screen's filtered list as a type each screen makes for itself.

#include <QJSEngine>
#include <QQmlEngine>

#include "core/service_registry.h"
#include "services/device/about_model.h"
#include "services/log/log_filter_model.h"
#include "services/log/logs_controller.h"
#include "services/screens/login/login_sidebar_routes.h"

namespace zelvane::client::qml {

// Sets this area's handles from the registry before the first QML file loads.
void SetLogsAboutHandles(ServiceRegistry& registry);

struct LogsAboutHandles {
  static inline LogsController* logs = nullptr;
  static inline AboutModel* about = nullptr;
};

struct LogsControllerForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::LogsController)
  QML_SINGLETON
  QML_NAMED_ELEMENT(LogsController)
 public:
  static LogsController* create(QQmlEngine*, QJSEngine*);
};

struct AboutModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::AboutModel)
  QML_SINGLETON
  QML_NAMED_ELEMENT(AboutModel)
 public:
  static AboutModel* create(QQmlEngine*, QJSEngine*);
};

// The login sidebar beside the stand-alone logs and about screens; one per engine, which owns it.
struct LoginSidebarRoutesForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::LoginSidebarRoutes)
  QML_SINGLETON
  QML_NAMED_ELEMENT(SidebarRoutes)
 public:
  static LoginSidebarRoutes* create(QQmlEngine*, QJSEngine*);
};

// `LogFilterModel { sourceModel: LogsController.entries }`: the screen's own filters.
struct LogFilterModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::LogFilterModel)
  QML_NAMED_ELEMENT(LogFilterModel)
};

}  // namespace zelvane::client::qml
