#include "services/routing/domain_routing_cleanup.h"

namespace zelvane::client {

DomainHistoryService::ClearRoutingSettings makeDomainRoutingCleanup(RoutingSettingsService& service,
                                                                    RoutingSettingsModel& shown, Log& historyLog) {
  return [&service, &shown, &historyLog](const QString& domain) {
    // A failed removal is logged by the service; the shown settings are reset all the same.
    service.clearRoutingSettings(domain);
    if (shown.currentDomain() == domain) {
      historyLog.info(QStringLiteral("DomainHistoryService"),
                      QStringLiteral("Current UI model domain matches deleted domain, resetting to default"));
      shown.reset();
    }
  };
}

}  // namespace zelvane::client
