/*
 * Converts the routing choice between typed fields and stored JSON, and passes edits through
 * updateSettings, which compares each given value with the current one and raises a single
 * changed() however many differ. reset and setAutoStart are thin callers of it. The loading flag
 * stands apart: it signals through its own setter and is not part of the JSON. fromJson fills a
 * fresh object directly, so building one from storage raises no signal.
 */
#include "services/routing/routing_settings_model.h"

#include "models/lenient_json.h"
#include "services/provisioning/server_list_manager.h"

namespace zelvane::client {

namespace {

const QString kMode = QStringLiteral("mode");
const QString kCustomRoutes = QStringLiteral("custom_routes");
const QString kAutoStart = QStringLiteral("auto_start");
const QString kHasIpFilterConfig = QStringLiteral("has_ip_filter_config");
const QString kCurrentDomain = QStringLiteral("current_domain");

// Case is ignored, so "IpFilter" and "ipfilter" give the same mode.
RoutingMode modeFromText(const QString& text) {
  const QString lower = text.toLower();
  if (lower == QLatin1String("custom")) return RoutingMode::Custom;
  if (lower == QLatin1String("ipfilter")) return RoutingMode::IpFilter;
  return RoutingMode::All;
}

// T is deduced from both arguments, so they must agree on the type; that is why updateSettings
// wraps the trimmed routes in an explicit optional. False means either nothing given or nothing
// new.
template <typename T>
bool take(T& field, const std::optional<T>& given) {
  if (!given || *given == field) return false;
  field = *given;
  return true;
}

}  // namespace

RoutingSettingsModel::RoutingSettingsModel(QObject* parent) : QObject(parent) {}

std::unique_ptr<RoutingSettingsModel> RoutingSettingsModel::fromJson(const QJsonObject& json) {
  auto model = std::make_unique<RoutingSettingsModel>();
  model->mode_ = modeFromText(LenientJson::text(json.value(kMode)).value_or(QString()));
  model->customRoutes_ = LenientJson::text(json.value(kCustomRoutes)).value_or(QString()).trimmed();
  model->autoStart_ = LenientJson::flag(json.value(kAutoStart));
  model->hasIpFilterConfig_ = LenientJson::flag(json.value(kHasIpFilterConfig));
  // Without a text the domain stays none. A text of blanks trims to an empty but present domain,
  // which toJson writes as "" and not as null.
  if (const std::optional<QString> domain = LenientJson::text(json.value(kCurrentDomain))) {
    model->currentDomain_ = domain->trimmed();
  }
  return model;
}

QJsonObject RoutingSettingsModel::toJson() const {
  return {{kMode, routingModeName(mode_)},
          {kCustomRoutes, customRoutes_},
          {kAutoStart, autoStart_},
          {kHasIpFilterConfig, hasIpFilterConfig_},
          {kCurrentDomain, currentDomain_ ? QJsonValue(*currentDomain_) : QJsonValue(QJsonValue::Null)}};
}

bool RoutingSettingsModel::updateSettings(const Update& update) {
  bool changedAny = take(mode_, update.mode);
  // |= runs take even when changedAny is already true; a short-circuiting || would skip the
  // remaining fields after the first change.
  if (update.customRoutes) changedAny |= take(customRoutes_, std::optional<QString>(update.customRoutes->trimmed()));
  changedAny |= take(autoStart_, update.autoStart);
  changedAny |= take(hasIpFilterConfig_, update.hasIpFilterConfig);
  // The field is itself optional, so take does not fit. An update can set or replace the domain
  // but not clear it, because an empty optional means "keep".
  if (update.currentDomain && currentDomain_ != update.currentDomain) {
    currentDomain_ = update.currentDomain;
    changedAny = true;
  }
  if (changedAny) Q_EMIT changed();
  return changedAny;
}

void RoutingSettingsModel::reset() {
  // The empty QString is a given value and so clears the routes, while the omitted currentDomain
  // is left alone.
  updateSettings({.mode = RoutingMode::All, .customRoutes = QString(), .autoStart = false, .hasIpFilterConfig = false});
}

void RoutingSettingsModel::setAutoStart(bool autoStart) { updateSettings({.autoStart = autoStart}); }

void RoutingSettingsModel::setLoading(bool loading) {
  if (isLoading_ == loading) return;
  isLoading_ = loading;
  Q_EMIT changed();
}

QList<RoutingMode> RoutingSettingsModel::getAvailableRoutingModes() const {
  if (hasIpFilterConfig_) return {RoutingMode::All, RoutingMode::IpFilter, RoutingMode::Custom};
  return {RoutingMode::All, RoutingMode::Custom};
}

QStringList RoutingSettingsModel::availableModeNames() const {
  QStringList names;
  for (RoutingMode mode : getAvailableRoutingModes()) names.append(routingModeName(mode));
  return names;
}

std::optional<QJsonObject> RoutingSettingsModel::getIpFilterInfo(const ServerListManager& servers) const {
  if (!hasIpFilterConfig_) return std::nullopt;
  return servers.getIpFilterInfo();
}

QString RoutingSettingsModel::modeLogText(RoutingMode mode) {
  return QStringLiteral("RoutingMode.") + routingModeName(mode);
}

QString RoutingSettingsModel::domainLogText(const std::optional<QString>& domain) {
  return domain.value_or(QStringLiteral("null"));
}

}  // namespace zelvane::client
