/*
 * Stores the registry's address and resolves each model inside its create(), so nothing is looked
 * up at set-up.
 */
#include "main_pages_types.h"

#include "qml_services.h"

namespace zelvane::client::qml {

void SetMainPagesHandles(ServiceRegistry& registry) { MainPagesHandles::registry = &registry; }

// get() yields the registry's own instance, and Handed() keeps the engine from deleting it when it
// shuts down.
MainScreenModel* MainScreenModelForeign::create(QQmlEngine*, QJSEngine*) {
  return Handed(&MainPagesHandles::registry->get<MainScreenModel>());
}

StatisticsModel* StatisticsModelForeign::create(QQmlEngine*, QJSEngine*) {
  return Handed(&MainPagesHandles::registry->get<StatisticsModel>());
}

UserScreenModel* UserScreenModelForeign::create(QQmlEngine*, QJSEngine*) {
  return Handed(&MainPagesHandles::registry->get<UserScreenModel>());
}

}  // namespace zelvane::client::qml
