#pragma once

// The connection area's services as QML singletons (see qml_services.h for the pattern).

#include <QJSEngine>
#include <QQmlEngine>

#include "core/service_registry.h"
#include "services/screens/connection/connection_screen_model.h"
#include "services/screens/connection/server_chooser_model.h"

namespace zelvane::client::qml {

// Sets this area's handles from the registry before the first QML file loads.
void SetConnectionHandles(ServiceRegistry& registry);

// The model is made when QML first uses it (the connection screen is shown), not at start-up.
struct ConnectionHandles {
  static inline ServiceRegistry* registry = nullptr;
};

// `ConnectionScreenModel`: the connection screen's state and presses.
struct ConnectionScreenModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::ConnectionScreenModel)
  QML_SINGLETON
  QML_NAMED_ELEMENT(ConnectionScreenModel)
 public:
  static ConnectionScreenModel* create(QQmlEngine*, QJSEngine*);
};

// The chooser's rows, reached as ConnectionScreenModel.servers.
struct ServerChooserModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::ServerChooserModel)
  QML_ANONYMOUS
};

}  // namespace zelvane::client::qml
