#pragma once

// The main screen's and its pages' models as QML singletons (see qml_services.h for the pattern).
// Each is taken from the registry when QML first uses it, so a view that never opens the main
// screen needs none of them registered.

#include <QJSEngine>
#include <QQmlEngine>

#include "core/service_registry.h"
#include "services/screens/main_pages/main_screen_model.h"
#include "services/screens/main_pages/statistics_model.h"
#include "services/screens/main_pages/user_screen_model.h"

namespace zelvane::client::qml {

// Sets this area's handles from the registry before the first QML file loads.
void SetMainPagesHandles(ServiceRegistry& registry);

struct MainPagesHandles {
  static inline ServiceRegistry* registry = nullptr;
};

struct MainScreenModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::MainScreenModel)
  QML_SINGLETON
  QML_NAMED_ELEMENT(MainScreenModel)
 public:
  static MainScreenModel* create(QQmlEngine*, QJSEngine*);
};

struct StatisticsModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::StatisticsModel)
  QML_SINGLETON
  QML_NAMED_ELEMENT(StatisticsModel)
 public:
  static StatisticsModel* create(QQmlEngine*, QJSEngine*);
};

struct UserScreenModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::UserScreenModel)
  QML_SINGLETON
  QML_NAMED_ELEMENT(UserScreenModel)
 public:
  static UserScreenModel* create(QQmlEngine*, QJSEngine*);
};

}  // namespace zelvane::client::qml
