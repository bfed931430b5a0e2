#include "core/area_registrations.h"

namespace zelvane::client {

void registerShell(ServiceRegistry& /*registry*/, PlatformServiceFactory& /*factory*/) {}

}  // namespace zelvane::client
