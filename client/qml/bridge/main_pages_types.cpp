#include "main_pages_types.h"

namespace zelvane::client::qml {

void SetMainPagesHandles(ServiceRegistry& /*registry*/) {}

}  // namespace zelvane::client::qml
