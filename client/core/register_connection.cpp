#include "core/area_registrations.h"

namespace zelvane::client {

void registerConnection(ServiceRegistry& /*registry*/, PlatformServiceFactory& /*factory*/) {}

}  // namespace zelvane::client
