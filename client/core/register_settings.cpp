#include "core/area_registrations.h"

namespace zelvane::client {

void registerSettings(ServiceRegistry& /*registry*/, PlatformServiceFactory& /*factory*/) {}

}  // namespace zelvane::client
