#include "login_types.h"

namespace zelvane::client::qml {

void SetLoginHandles(ServiceRegistry& /*registry*/) {}

}  // namespace zelvane::client::qml
