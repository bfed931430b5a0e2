#include "settings_types.h"

#include "qml_services.h"

namespace zelvane::client::qml {

void SetSettingsHandles(ServiceRegistry& registry) { SettingsHandles::registry = &registry; }

SettingsPage* SettingsPageForeign::create(QQmlEngine*, QJSEngine*) {
  return Handed(&SettingsHandles::registry->get<SettingsPage>());
}

SettingsModel* SettingsModelForeign::create(QQmlEngine*, QJSEngine*) {
  // Read only once the page is ready, so the page has built it.
  return Handed(SettingsHandles::registry->get<SettingsPage>().model());
}

}  // namespace zelvane::client::qml
