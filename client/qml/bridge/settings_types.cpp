#include "settings_types.h"

namespace zelvane::client::qml {

void SetSettingsHandles(ServiceRegistry& /*registry*/) {}

}  // namespace zelvane::client::qml
