/*
 * Restores the shared model at start-up in one pass: pick the last domain's entry or the global
 * one, replace its IP-filter flag by the server list's current answer, and apply everything in one
 * update so listeners are signalled at most once. With nothing stored, the model is left as it
 * was.
 */
#include "services/routing/saved_routing_settings.h"

namespace zelvane::client {

namespace {
const QString kModule = QStringLiteral("Ovex");

QString flagText(bool flag) { return flag ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

void loadSavedRoutingSettings(RoutingSettingsModel& model, RoutingSettingsService& service,
                              const ServerListManager& servers, StorageService& storage, Log& log) {
  log.info(kModule, QStringLiteral("Loading saved routing settings for provider initialization"));
  std::optional<QString> lastDomain = storage.getString(QStringLiteral("domain"));
  log.info(kModule, QStringLiteral("Attempting to load routing settings: lastDomain=") +
                        RoutingSettingsModel::domainLogText(lastDomain));
  // Done after the log line, which shows the raw value. An empty domain would otherwise look up
  // "routing_settings_" and not the global entry.
  if (lastDomain && lastDomain->isEmpty()) lastDomain.reset();

  std::unique_ptr<RoutingSettingsModel> stored;
  if (lastDomain) stored = service.loadRoutingSettings(lastDomain);
  // The service already falls back to the global entry when the domain has none. This second load
  // matters when the domain's entry is unreadable, where the service returns null without trying
  // the global one.
  if (!stored) stored = service.loadRoutingSettings();
  if (!stored) {
    log.info(kModule, QStringLiteral("No saved routing settings found, using defaults"));
    return;
  }
  log.info(kModule, QStringLiteral("Loaded settings from storage: mode=") +
                        RoutingSettingsModel::modeLogText(stored->mode()) + QStringLiteral(", customRoutes=") +
                        stored->customRoutes() + QStringLiteral(", hasIpFilterConfig=") +
                        flagText(stored->hasIpFilterConfig()) + QStringLiteral(", currentDomain=") +
                        RoutingSettingsModel::domainLogText(stored->currentDomain()));

  const bool hasConfig = lastDomain && servers.hasIpFilterConfig(*lastDomain);
  // Example: the entry says true and the server list now says false, so it is rewritten under
  // lastDomain. Without a domain the flag becomes false in the model and the global entry is not
  // rewritten.
  const bool saveAgain = lastDomain && hasConfig != stored->hasIpFilterConfig();
  model.updateSettings({.mode = stored->mode(),
                        .customRoutes = stored->customRoutes(),
                        .autoStart = stored->autoStart(),
                        .hasIpFilterConfig = hasConfig,
                        .currentDomain = stored->currentDomain()});
  // By now the model holds the stored values plus the corrected flag, so saving it corrects the
  // entry. A failed write leaves the model as updated.
  if (saveAgain && !service.saveRoutingSettings(model, lastDomain)) {
    log.warning(kModule, QStringLiteral("Failed to save updated routing settings to storage: the preferences could "
                                        "not be written"));
  }
  log.info(kModule, QStringLiteral("Routing settings updated in provider: ") +
                        (lastDomain ? QStringLiteral("domain=") + *lastDomain : QStringLiteral("global")) +
                        QStringLiteral(", mode=") + RoutingSettingsModel::modeLogText(model.mode()) +
                        QStringLiteral(", customRoutes=") + model.customRoutes() +
                        QStringLiteral(", hasIpFilterConfig=") + flagText(hasConfig));
}

}  // namespace zelvane::client
