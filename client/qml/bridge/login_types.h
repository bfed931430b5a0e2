#pragma once

// The login area's services as QML singletons (see qml_services.h for the pattern).

#include "core/service_registry.h"

namespace zelvane::client::qml {

// Sets this area's handles from the registry before the first QML file loads.
void SetLoginHandles(ServiceRegistry& registry);

}  // namespace zelvane::client::qml
