#include "core/area_registrations.h"

namespace zelvane::client {

void registerLogsAbout(ServiceRegistry& /*registry*/, PlatformServiceFactory& /*factory*/) {}

}  // namespace zelvane::client
