#pragma once

// The registration steps of the shell, update, logs-and-about and screen areas, each in its own
// file beside the registry's main steps; DependencyInjection::init calls them after the state step.

#include "core/platform_service_factory.h"
#include "core/service_registry.h"

namespace zelvane::client {

void registerShell(ServiceRegistry& registry, PlatformServiceFactory& factory);
void registerUpdate(ServiceRegistry& registry, PlatformServiceFactory& factory);
void registerLogsAbout(ServiceRegistry& registry, PlatformServiceFactory& factory);
void registerLogin(ServiceRegistry& registry, PlatformServiceFactory& factory);
void registerConnection(ServiceRegistry& registry, PlatformServiceFactory& factory);
void registerMainPages(ServiceRegistry& registry, PlatformServiceFactory& factory);
void registerSettings(ServiceRegistry& registry, PlatformServiceFactory& factory);

}  // namespace zelvane::client
