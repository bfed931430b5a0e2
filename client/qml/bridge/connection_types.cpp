/*
 * Puts off the registry lookup until create() runs, so SetConnectionHandles must have stored the
 * pointer by then.
 */
#include "connection_types.h"

#include "qml_services.h"

namespace zelvane::client::qml {

void SetConnectionHandles(ServiceRegistry& registry) {
  ConnectionHandles::registry = &registry;
}

ConnectionScreenModel* ConnectionScreenModelForeign::create(QQmlEngine*, QJSEngine*) {
  return Handed(&ConnectionHandles::registry->get<ConnectionScreenModel>());
}

}  // namespace zelvane::client::qml
