#pragma once

// The settings area's services as QML singletons (see qml_services.h for the pattern). The
// settings model is taken from the registry when QML first uses it, so views without the
// settings page need not register it.

#include <QJSEngine>
#include <QQmlEngine>

#include "core/service_registry.h"
#include "services/screens/settings/settings_model.h"

namespace zelvane::client::qml {

// Sets this area's handles from the registry before the first QML file loads.
void SetSettingsHandles(ServiceRegistry& registry);

struct SettingsHandles {
  static inline ServiceRegistry* registry = nullptr;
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
