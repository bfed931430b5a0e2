#include "update_types.h"

namespace zelvane::client::qml {

void SetUpdateHandles(ServiceRegistry& /*registry*/) {}

}  // namespace zelvane::client::qml
