#include "core/area_registrations.h"

namespace zelvane::client {

void registerMainPages(ServiceRegistry& /*registry*/, PlatformServiceFactory& /*factory*/) {}

}  // namespace zelvane::client
