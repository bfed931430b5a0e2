#include "logs_about_types.h"

namespace zelvane::client::qml {

void SetLogsAboutHandles(ServiceRegistry& /*registry*/) {}

}  // namespace zelvane::client::qml
