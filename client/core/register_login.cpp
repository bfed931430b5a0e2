#include "core/area_registrations.h"

namespace zelvane::client {

void registerLogin(ServiceRegistry& /*registry*/, PlatformServiceFactory& /*factory*/) {}

}  // namespace zelvane::client
