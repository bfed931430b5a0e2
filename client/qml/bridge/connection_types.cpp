#include "connection_types.h"

namespace zelvane::client::qml {

void SetConnectionHandles(ServiceRegistry& /*registry*/) {}

}  // namespace zelvane::client::qml
