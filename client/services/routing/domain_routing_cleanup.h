#pragma once

// What the domain history runs when the user deletes a domain from it: the domain's stored
// routing settings go, and the shown settings are reset (keeping their domain) when they are
// that domain's. `historyLog` is the history's own log (module "DomainHistoryService").

#include "core/log.h"
#include "services/provisioning/domain_history_service.h"
#include "services/routing/routing_settings_model.h"
#include "services/routing/routing_settings_service.h"

namespace zelvane::client {

// All three outlive the returned callback.
DomainHistoryService::ClearRoutingSettings makeDomainRoutingCleanup(RoutingSettingsService& service,
                                                                    RoutingSettingsModel& shown, Log& historyLog);

}  // namespace zelvane::client
