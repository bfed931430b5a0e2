#include "settings_types.h"

#include "qml_services.h"

namespace zelvane::client::qml {

void SetSettingsHandles(ServiceRegistry& registry) { SettingsHandles::registry = &registry; }

SettingsModel* SettingsModelForeign::create(QQmlEngine*, QJSEngine*) {
  return Handed(&SettingsHandles::registry->get<SettingsModel>());
}

}  // namespace zelvane::client::qml
