#pragma once

// The login area's services as QML singletons (see qml_services.h for the pattern).

#include <QJSEngine>
#include <QQmlEngine>

#include "core/service_registry.h"
#include "services/screens/login/login_controller.h"

namespace zelvane::client::qml {

// Sets this area's handles from the registry before the first QML file loads.
void SetLoginHandles(ServiceRegistry& registry);

struct LoginHandles {
  static inline LoginController* login = nullptr;
};

struct LoginControllerForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::LoginController)
  QML_SINGLETON
  QML_NAMED_ELEMENT(LoginController)
 public:
  static LoginController* create(QQmlEngine*, QJSEngine*);
};

}  // namespace zelvane::client::qml
