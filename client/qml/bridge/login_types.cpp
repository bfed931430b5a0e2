/*
 * Passes the registry's LoginController to QML through a static handle.
 */
#include "login_types.h"

#include "qml_services.h"

namespace zelvane::client::qml {

void SetLoginHandles(ServiceRegistry& registry) {
  // Without a registered controller get() is not called, and the handle keeps its earlier value.
  if (registry.isRegistered<LoginController>()) LoginHandles::login = &registry.get<LoginController>();
}

LoginController* LoginControllerForeign::create(QQmlEngine*, QJSEngine*) { return Handed(LoginHandles::login); }

}  // namespace zelvane::client::qml
