/*
 * Keeps routing settings as compact JSON under one key per domain and sends mode and routes to the
 * backend. User and login updates take a snapshot, sync it, and store it once the backend has
 * accepted; the IP-filter status update stores first and syncs afterwards. Login additionally fits
 * the shared model to the domain before the snapshot is taken. Backend calls run with the service
 * as their context, while the caller's context guards just the final callback, so logging and
 * saving go on after a screen has closed.
 */
#include "services/routing/routing_settings_service.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>

namespace zelvane::client {

namespace {

const QString kModule = QStringLiteral("RoutingSettingsService");
const QString kGlobalKey = QStringLiteral("routing_settings");

// Domain "a.example" gives "routing_settings_a.example". An empty but present domain gives
// "routing_settings_", which is a different entry from the global one.
QString keyOf(const std::optional<QString>& domain) {
  return domain ? kGlobalKey + QLatin1Char('_') + *domain : kGlobalKey;
}

QString flagText(bool flag) { return flag ? QStringLiteral("true") : QStringLiteral("false"); }

// ", mode=RoutingMode.all, customRoutes=<routes>"
QString modeAndRoutes(const RoutingSettingsModel& model) {
  return QStringLiteral(", mode=") + RoutingSettingsModel::modeLogText(model.mode()) + QStringLiteral(", customRoutes=") +
         model.customRoutes();
}

// "domain=<domain>, mode=..., customRoutes=..., hasIpFilterConfig=..."
QString stateText(const RoutingSettingsModel& model) {
  return QStringLiteral("domain=") + RoutingSettingsModel::domainLogText(model.currentDomain()) + modeAndRoutes(model) +
         QStringLiteral(", hasIpFilterConfig=") + flagText(model.hasIpFilterConfig());
}

// `done` only while the caller's context lives.
ApiDone<void> forCaller(QObject* context, ApiDone<void> done) {
  // QPointer turns null when the caller is destroyed, and it is tested when the result arrives,
  // not when the wrapper is made. The wrapper itself is never empty, so code holding it can call
  // it without a test even if the given `done` was null. A null context means `done` is not
  // called.
  return [caller = QPointer<QObject>(context), done = std::move(done)](ApiResult<void> result) {
    if (caller && done) done(std::move(result));
  };
}

}  // namespace

RoutingSettingsService::RoutingSettingsService(StorageService& storage, ApiService& api, ServerListManager& servers,
                                               Log& log, QObject* parent)
    : QObject(parent), storage_(storage), api_(api), servers_(servers), log_(log) {}

QString RoutingSettingsService::scopeText(const std::optional<QString>& domain) {
  return domain ? QStringLiteral("domain=") + *domain : QStringLiteral("global");
}

std::unique_ptr<RoutingSettingsModel> RoutingSettingsService::loadRoutingSettings(
    const std::optional<QString>& domain) {
  // A stored entry that is not a JSON object is a failure of the load, not "nothing stored".
  const auto read = [this](const QString& key, bool& unreadable) -> std::unique_ptr<RoutingSettingsModel> {
    const std::optional<QString> stored = storage_.getString(key);
    // A missing or empty entry returns null with `unreadable` untouched, which lets the caller go
    // on to the global entry.
    if (!stored || stored->isEmpty()) return nullptr;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
    // Both tests are needed: "[1]" parses without an error but is not an object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
      unreadable = true;
      return nullptr;
    }
    return RoutingSettingsModel::fromJson(document.object());
  };
  const QString failure = QStringLiteral("Failed to load routing settings for: ") + domain.value_or(QStringLiteral("global"));
  bool unreadable = false;
  // A readable entry of the domain wins, and the global one is then not read at all.
  if (domain) {
    if (auto stored = read(keyOf(domain), unreadable)) {
      log_.info(kModule, QStringLiteral("Loaded routing settings from local storage: ") + scopeText(domain) +
                             modeAndRoutes(*stored));
      return stored;
    }
    // Falling through to the global entry here would end in the copy below, which would overwrite
    // the domain's unreadable entry.
    if (unreadable) {
      log_.error(kModule, failure, QStringLiteral("the stored entry is not a JSON object"));
      return nullptr;
    }
  }
  // `unreadable` is still false at this point, since a true value has already returned, so the
  // same flag can serve the second read.
  auto global = read(kGlobalKey, unreadable);
  if (unreadable) {
    log_.error(kModule, failure, QStringLiteral("the stored entry is not a JSON object"));
    return nullptr;
  }
  if (!global) {
    log_.info(kModule, QStringLiteral("No saved routing settings found locally for: ") + scopeText(domain));
    return nullptr;
  }
  // Without a domain the global entry is the one asked for, so there is nothing to copy.
  if (!domain) {
    log_.info(kModule, QStringLiteral("Loaded routing settings from local storage: global") + modeAndRoutes(*global));
    return global;
  }
  // The copy goes under the domain's key with its content as read, so current_domain inside it is
  // still what the global entry held. The global entry is not removed and can serve further
  // domains in the same way.
  log_.info(kModule, QStringLiteral("Migrating routing settings from global to domain-specific: ") + scopeText(domain) +
                         modeAndRoutes(*global));
  // A failed copy is logged by the save; the settings are still the ones to use, and the next
  // load copies them again.
  saveRoutingSettings(*global, domain);
  return global;
}

// The key comes from the `domain` argument and not from the model's currentDomain(); the two can
// differ, as they may when global settings are copied to a domain.
bool RoutingSettingsService::saveRoutingSettings(const RoutingSettingsModel& model,
                                                 const std::optional<QString>& domain) {
  const QString json = QString::fromUtf8(QJsonDocument(model.toJson()).toJson(QJsonDocument::Compact));
  if (!storage_.setString(keyOf(domain), json)) {
    log_.error(kModule, QStringLiteral("Failed to save routing settings for: ") + domain.value_or(QStringLiteral("global")),
               QStringLiteral("the preferences could not be written"));
    return false;
  }
  log_.info(kModule,
            QStringLiteral("Routing settings saved to local storage: ") + scopeText(domain) + modeAndRoutes(model));
  return true;
}

// loadRoutingSettings returns null both for nothing stored and for an unreadable entry, and either
// ends in the defaults here. The defaults are not written to storage and carry no domain.
std::unique_ptr<RoutingSettingsModel> RoutingSettingsService::getRoutingSettings(const QString& domain) {
  if (auto stored = loadRoutingSettings(domain)) return stored;
  log_.info(kModule, QStringLiteral("No local routing settings found for domain=") + domain +
                         QStringLiteral(", using default settings"));
  return std::make_unique<RoutingSettingsModel>();
}

// Turns the bool of saveRoutingSettings into an ApiResult and calls `done` before returning, so
// save steps chain in the same form as the sync step. `done` is called without a test, so it must
// not be empty.
void RoutingSettingsService::saveOrFail(const RoutingSettingsModel& model, const std::optional<QString>& domain,
                                        const ApiDone<void>& done) {
  if (saveRoutingSettings(model, domain)) return done(ApiResult<void>::success());
  done(ApiResult<void>::failure(ApiException(
      1, QStringLiteral("unknown"), QStringLiteral("Failed to save routing settings for: ") + domain.value_or(QStringLiteral("global")))));
}

void RoutingSettingsService::syncRoutingSettingsToBackend(const RoutingSettingsModel& model, QObject* context,
                                                          ApiDone<void> done) {
  log_.info(kModule, QStringLiteral("Syncing routing settings to backend: mode=") +
                         RoutingSettingsModel::modeLogText(model.mode()) + QStringLiteral(", customRoutes=") +
                         model.customRoutes());
  // The service is the context of the request, so the outcome is logged even when the caller has
  // gone; forCaller then decides whether `done` still runs. The callback does not touch `model`,
  // so a caller that needs it later must keep it alive itself.
  api_.setRoutingSettings(model.toRoutingSettings(), this,
                          [this, done = forCaller(context, std::move(done))](ApiResult<void> result) {
                            if (result.ok()) {
                              log_.info(kModule, QStringLiteral("Routing settings synced to backend successfully"));
                            } else {
                              log_.error(kModule, QStringLiteral("Failed to sync routing settings to backend"),
                                         result.error().toString());
                            }
                            done(std::move(result));
                          });
}

// The snapshot is made through JSON because a QObject cannot be copied. It therefore holds what is
// stored, domain included, but not the loading flag.
void RoutingSettingsService::updateRoutingSettings(const RoutingSettingsModel& model, QObject* context,
                                                   ApiDone<void> done) {
  // What is stored is what was synced, whatever happens to the model meanwhile.
  std::shared_ptr<RoutingSettingsModel> sent = RoutingSettingsModel::fromJson(model.toJson());
  // The lambdas share ownership of the snapshot, which keeps it alive until the save has finished.
  // Passing `this` and not `context` lets the save run after the caller is gone.
  syncRoutingSettingsToBackend(
      *sent, this, [this, sent, done = forCaller(context, std::move(done))](ApiResult<void> synced) {
        if (!synced.ok()) {
          log_.error(kModule, QStringLiteral("Failed to update routing settings"), synced.error().toString());
          return done(std::move(synced));
        }
        // The domain is taken from the snapshot too, so a switch of the live model during the
        // request cannot send these settings to another domain's entry.
        saveOrFail(*sent, sent->currentDomain(), [this, sent, done](ApiResult<void> saved) {
          if (!saved.ok()) {
            log_.error(kModule, QStringLiteral("Failed to update routing settings"), saved.error().toString());
          } else if (sent->currentDomain()) {
            log_.info(kModule,
                      QStringLiteral("Routing settings updated successfully for domain: ") + *sent->currentDomain());
          } else {
            log_.info(kModule, QStringLiteral("Routing settings updated successfully (global)"));
          }
          done(std::move(saved));
        });
      });
}

void RoutingSettingsService::updateRoutingSettingsForDomain(RoutingSettingsModel& model, const QString& domain,
                                                            QObject* context, ApiDone<void> done) {
  log_.info(kModule, QStringLiteral("Updating routing settings for domain: ") + domain);
  log_.info(kModule, QStringLiteral("Current settings state: ") + stateText(model));
  // Read once and handed on, so the fitting and the closing log line speak of the same answer even
  // if the server list changes during the request.
  const bool hasConfig = servers_.hasIpFilterConfig(domain);
  log_.info(kModule, QStringLiteral("Domain IP filter check result: domain=") + domain + QStringLiteral(", has_config=") +
                         flagText(hasConfig));
  // Must come before the snapshot below: what is synced and stored is the fitted state. Later
  // edits to `model` do not reach it.
  fitToDomain(model, domain, hasConfig);

  std::shared_ptr<RoutingSettingsModel> fitted = RoutingSettingsModel::fromJson(model.toJson());
  // Logs and hands the result back, so it can be nested inside done(...) for a failed sync and a
  // failed save alike. It captures by value because it runs after this method has returned.
  const auto failed = [this, domain](ApiResult<void> result) {
    log_.error(kModule, QStringLiteral("Failed to update routing settings for domain: ") + domain,
               result.error().toString());
    return result;
  };
  syncRoutingSettingsToBackend(
      *fitted, this,
      [this, fitted, domain, hasConfig, failed, done = forCaller(context, std::move(done))](ApiResult<void> synced) {
        if (!synced.ok()) return done(failed(std::move(synced)));
        // Each path through fitToDomain sets currentDomain to `domain`, so the stored JSON names
        // the domain whose key it is stored under.
        saveOrFail(*fitted, domain, [this, fitted, domain, hasConfig, failed, done](ApiResult<void> saved) {
          if (!saved.ok()) return done(failed(std::move(saved)));
          log_.info(kModule, QStringLiteral("Routing settings updated for domain: domain=") + domain +
                                 QStringLiteral(", has_config=") + flagText(hasConfig) + QStringLiteral(", mode=") +
                                 RoutingSettingsModel::modeLogText(fitted->mode()));
          log_.info(kModule, QStringLiteral("Final settings state: ") + stateText(*fitted));
          done(std::move(saved));
        });
      });
}

// Works in two stages. After a domain switch it restores the stored settings or picks a default,
// and normally stops there. Without a switch, or when the restored mode is IpFilter but the domain
// has no filter, the second stage chooses the mode. Each updateSettings call passes mode, flag and
// domain together where they change together, so listeners get one signal and do not see a
// half-fitted model.
void RoutingSettingsService::fitToDomain(RoutingSettingsModel& model, const QString& domain, bool hasConfig) {
  if (servers_.isDomainSwitched()) {
    // loadRoutingSettings falls back to the global entry, so this branch is also taken for a
    // domain that has just global settings to inherit.
    if (const auto stored = loadRoutingSettings(domain)) {
      log_.info(kModule, QStringLiteral("Domain switched, restoring saved settings: mode=") +
                             RoutingSettingsModel::modeLogText(stored->mode()) + QStringLiteral(", customRoutes=") +
                             stored->customRoutes());
      // The flag comes from the server list as it is now, not from the stored entry, which may be
      // outdated.
      model.updateSettings({.mode = stored->mode(),
                            .customRoutes = stored->customRoutes(),
                            .autoStart = stored->autoStart(),
                            .hasIpFilterConfig = hasConfig,
                            .currentDomain = domain});
    } else {
      // Routes and auto start are not passed below, so they carry over from whatever the model
      // held before the switch.
      const RoutingMode mode = hasConfig ? RoutingMode::IpFilter : RoutingMode::All;
      log_.info(kModule, QStringLiteral("Domain switched (first time), setting default routing mode: ") +
                             RoutingSettingsModel::modeLogText(mode) + QStringLiteral(" (has_config=") +
                             flagText(hasConfig) + QLatin1Char(')'));
      model.updateSettings({.mode = mode, .hasIpFilterConfig = hasConfig, .currentDomain = domain});
    }
    // Cleared after either branch, before the sync and whatever its outcome. Left set, it would
    // make the next login restore the stored settings again in place of keeping the model's mode.
    servers_.clearDomainSwitched();
    log_.debug(kModule, QStringLiteral("Domain switch flag cleared after processing domain change"));
    // Restored settings may name an IP filter the domain no longer has: handled below like any
    // other login, so the backend is never told to route by a filter it does not hold.
    if (model.mode() != RoutingMode::IpFilter || hasConfig) return;
  }

  // Evaluated before the updates below overwrite currentDomain. A model without a domain counts as
  // different. Example: no domain, mode All and a filter present gives IpFilter; if the user then
  // picks All, the next login to that domain finds it equal and All stays.
  const bool firstLogin = model.currentDomain() != domain && model.mode() == RoutingMode::All;
  if (firstLogin && hasConfig) {
    log_.info(kModule, QStringLiteral("First time login with IP filter config, setting default routing mode: ipfilter"));
    model.updateSettings({.mode = RoutingMode::IpFilter, .hasIpFilterConfig = true, .currentDomain = domain});
  } else if (model.mode() == RoutingMode::IpFilter && !hasConfig) {
    log_.info(kModule, QStringLiteral("Inconsistent state detected: mode=ipfilter but no IP filter config, forcing "
                                      "mode to all"));
    model.updateSettings({.mode = RoutingMode::All, .hasIpFilterConfig = false, .currentDomain = domain});
  } else {
    // Also reached on a new domain when the mode is Custom, or is All and there is no filter; the
    // mode is kept in those cases as well.
    log_.debug(kModule, QStringLiteral("Same domain, preserving user routing mode: ") +
                            RoutingSettingsModel::modeLogText(model.mode()));
    // Must be read before the update, which overwrites the flag the log line compares with.
    const bool before = model.hasIpFilterConfig();
    model.updateSettings({.hasIpFilterConfig = hasConfig, .currentDomain = domain});
    if (before != hasConfig) {
      log_.info(kModule, QStringLiteral("IP filter config status updated: from ") + flagText(before) +
                             QStringLiteral(" to ") + flagText(hasConfig));
    }
  }
}

// Works on the stored settings and leaves the shared model alone. The new flag is saved before the
// backend is called, so a failed sync reports false but does not undo the save.
void RoutingSettingsService::updateIpFilterConfigStatus(const QString& domain, QObject* context,
                                                        std::function<void(bool)> done) {
  const auto finish = [caller = QPointer<QObject>(context), done = std::move(done)](bool ok) {
    if (caller && done) done(ok);
  };
  // The outcomes known at once are posted to the event loop, so `done` does not run before this
  // method has returned. The sync path calls finish directly, from the callback of the request.
  const auto later = [context, finish](bool ok) {
    QMetaObject::invokeMethod(context, [finish, ok] { finish(ok); }, Qt::QueuedConnection);
  };
  const QString failure = QStringLiteral("Failed to update IP filter config status for domain: ") + domain;
  log_.debug(kModule, QStringLiteral("Updating IP filter config status for domain: ") + domain);
  std::shared_ptr<RoutingSettingsModel> stored = loadRoutingSettings(domain);
  // Null covers an unreadable entry as well as a missing one; either way there is no flag to
  // correct, and the result is true.
  if (!stored) {
    log_.debug(kModule, QStringLiteral("No routing settings found for domain: ") + domain +
                            QStringLiteral(", skipping IP filter status update"));
    return later(true);
  }
  const bool before = stored->hasIpFilterConfig();
  const bool now = servers_.hasIpFilterConfig(domain);
  // With equal flags nothing is saved or sent, although the load above may already have copied
  // global settings to this domain.
  if (before == now) {
    log_.debug(kModule, QStringLiteral("IP filter config status unchanged for domain: ") + domain +
                            QStringLiteral(" (has_config=") + flagText(now) + QLatin1Char(')'));
    return later(true);
  }
  log_.info(kModule, QStringLiteral("IP filter config status changed for domain: ") + domain +
                         QStringLiteral(", updating from ") + flagText(before) + QStringLiteral(" to ") + flagText(now));
  stored->updateSettings({.hasIpFilterConfig = now});
  if (!saveRoutingSettings(*stored, domain)) {
    log_.error(kModule, failure, QStringLiteral("the preferences could not be written"));
    return later(false);
  }
  syncRoutingSettingsToBackend(*stored, this, [this, stored, failure, finish](ApiResult<void> synced) {
    if (!synced.ok()) log_.error(kModule, failure, synced.error().toString());
    finish(synced.ok());
  });
}

// Removes the domain's own entry and leaves the global one, so a later load of this domain copies
// the global settings again if there are any.
bool RoutingSettingsService::clearRoutingSettings(const QString& domain) {
  if (!storage_.remove(keyOf(domain))) {
    log_.error(kModule, QStringLiteral("Failed to clear routing settings for domain: ") + domain,
               QStringLiteral("the preferences could not be written"));
    return false;
  }
  log_.info(kModule, QStringLiteral("Local routing settings cleared for domain: ") + domain);
  return true;
}

}  // namespace zelvane::client
