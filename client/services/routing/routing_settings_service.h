#pragma once

// Keeps the routing choice per organisation domain in the preferences and pushes it to the
// backend. Preferences: "routing_settings_<domain>" (a domain's settings) and "routing_settings"
// (global ones, from before settings were kept per domain: the first load of a domain copies
// them to the domain's entry). The IP-filter flag follows what ServerListManager holds for the
// domain. Log module "RoutingSettingsService"; modes appear in log lines as "RoutingMode.all".
// UI thread only.
//
// Asynchronous operations end with their callback once, from the event loop, and not at all when
// `context` is gone; the work itself (the save after a sync) still finishes. Failures are
// ApiExceptions: the backend link's as they are, a preferences write that failed as code 1
// "unknown" "Failed to save routing settings for: <domain or global>".

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "core/log.h"
#include "services/api/api_result.h"
#include "services/api/api_service.h"
#include "services/config/storage_service.h"
#include "services/provisioning/server_list_manager.h"
#include "services/routing/routing_settings_model.h"

namespace zelvane::client {

class RoutingSettingsService : public QObject {
  Q_OBJECT

 public:
  // All collaborators outlive the service.
  RoutingSettingsService(StorageService& storage, ApiService& api, ServerListManager& servers, Log& log,
                         QObject* parent = nullptr);

  // The stored settings of `domain` (copied from the global ones when the domain has none yet),
  // or the global ones without a domain. None when nothing is stored or the entry is unreadable
  // (logged).
  std::unique_ptr<RoutingSettingsModel> loadRoutingSettings(const std::optional<QString>& domain = std::nullopt);
  // Writes the model's JSON for `domain`, or globally without one. False when it could not be
  // written (logged).
  bool saveRoutingSettings(const RoutingSettingsModel& model, const std::optional<QString>& domain = std::nullopt);
  // The stored settings of `domain`, else the defaults. Never null.
  std::unique_ptr<RoutingSettingsModel> getRoutingSettings(const QString& domain);

  // Sends the model's mode and routes to the backend.
  void syncRoutingSettingsToBackend(const RoutingSettingsModel& model, QObject* context, ApiDone<void> done);
  // The user changed the choice: sync, then store it under the model's domain (globally without
  // one). Nothing is stored when the backend refused it.
  void updateRoutingSettings(const RoutingSettingsModel& model, QObject* context, ApiDone<void> done);
  // After the login downloaded `domain`'s configuration: fits `model` (the shared one) to the
  // domain (its stored settings after a domain switch, ipfilter at the first login to a domain
  // with an IP filter, all when its IP filter is gone, the user's mode otherwise), syncs it and
  // stores it for the domain. `model` is changed at once; it must outlive the call only until
  // this returns.
  void updateRoutingSettingsForDomain(RoutingSettingsModel& model, const QString& domain, QObject* context,
                                      ApiDone<void> done);
  // Brings the stored IP-filter flag of `domain` in line with ServerListManager; when it changed,
  // stores and syncs the stored settings. `done` (may be null) gets false when that failed
  // (logged either way).
  void updateIpFilterConfigStatus(const QString& domain, QObject* context, std::function<void(bool)> done = nullptr);
  // Removes the stored settings of `domain`. False when they could not be removed (logged).
  bool clearRoutingSettings(const QString& domain);

 private:
  // "domain=<domain>" or "global".
  static QString scopeText(const std::optional<QString>& domain);
  void saveOrFail(const RoutingSettingsModel& model, const std::optional<QString>& domain, const ApiDone<void>& done);
  // Fits the model's mode and flag to the domain (steps before the sync).
  void fitToDomain(RoutingSettingsModel& model, const QString& domain, bool hasConfig);

  StorageService& storage_;
  ApiService& api_;
  ServerListManager& servers_;
  Log& log_;
};

}  // namespace zelvane::client
