#pragma once

// Start-up: fills the shared routing model from what the last session stored, so the screens
// show the user's choice before any login. The domain is the last one used (preference
// "domain"); its settings, else the global ones. The IP-filter flag is what ServerListManager
// holds for that domain now, and the corrected settings are written back when it differs. Log
// module "Ovex". Synchronous; the caller may run it from a later step of the event loop.

#include "core/log.h"
#include "services/config/storage_service.h"
#include "services/provisioning/server_list_manager.h"
#include "services/routing/routing_settings_model.h"
#include "services/routing/routing_settings_service.h"

namespace zelvane::client {

void loadSavedRoutingSettings(RoutingSettingsModel& model, RoutingSettingsService& service,
                              const ServerListManager& servers, StorageService& storage, Log& log);

}  // namespace zelvane::client
