#pragma once

// The settings area's services as QML singletons (see qml_services.h for the pattern). Both are
// taken from the registry when QML first uses them, so views without the settings page need not
// register them; the page builds the model once the language is known, a model that cannot be
// built shows as the page's error, and QML reads SettingsModel only once the page is ready.

#include <QJSEngine>
#include <QQmlEngine>

#include "core/service_registry.h"
#include "services/screens/settings/settings_model.h"
#include "services/screens/settings/settings_page.h"

namespace zelvane::client::qml {

// Sets this area's handles from the registry before the first QML file loads.
void SetSettingsHandles(ServiceRegistry& registry);

struct SettingsHandles {
  static inline ServiceRegistry* registry = nullptr;
};

struct SettingsPageForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::SettingsPage)
  QML_SINGLETON
  QML_NAMED_ELEMENT(SettingsPage)
 public:
  static SettingsPage* create(QQmlEngine*, QJSEngine*);
};

struct SettingsModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::SettingsModel)
  QML_SINGLETON
  QML_NAMED_ELEMENT(SettingsModel)
 public:
  static SettingsModel* create(QQmlEngine*, QJSEngine*);
};

}  // namespace zelvane::client::qml
