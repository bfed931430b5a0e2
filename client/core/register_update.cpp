#include "core/area_registrations.h"

namespace zelvane::client {

void registerUpdate(ServiceRegistry& /*registry*/, PlatformServiceFactory& /*factory*/) {}

}  // namespace zelvane::client
