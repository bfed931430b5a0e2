/*
 * Stages the routing choice in the shared routing_ model, while language, auto start and
 * connection notices are stored as soon as they are chosen. open() queues two loads; each clears
 * its own busy flag and ends in loaded(), which copies the model to applied_ once neither is
 * running. hasChanges() compares the model with that copy, and apply() sends the model and renews
 * the copy on success. Typed routes wait in typedRoutes_ until the routesEdit_ timer hands them to
 * the model.
 */
#include "services/screens/settings/settings_model.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QVariantMap>

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("Settings");

// Compares the name with routingModeName() of the three modes, so there is no second table of
// names to keep in step. An unknown name gives nullopt, which selectMode() ignores.
std::optional<RoutingMode> modeNamed(const QString& name) {
  for (RoutingMode mode : {RoutingMode::All, RoutingMode::IpFilter, RoutingMode::Custom}) {
    if (routingModeName(mode) == name) return mode;
  }
  return std::nullopt;
}

}  // namespace

SettingsModel::SettingsModel(RoutingSettingsModel& routing, RoutingSettingsService& routingService,
                             ServerListManager& servers, AutoStartService& autoStartService,
                             ConnectionNoticeSetting& noticeSetting, LanguageService& languageService, NotificationService& notices, MessageBar& messageBar,
                             SignedInDomain signedInDomain, Log& log, QObject* parent)
    : QObject(parent),
      routing_(routing),
      routingService_(routingService),
      servers_(servers),
      autoStartService_(autoStartService),
      noticeSetting_(noticeSetting),
      languageService_(languageService),
      notices_(notices),
      messageBar_(messageBar),
      signedInDomain_(std::move(signedInDomain)),
      log_(log) {
  routesEdit_.setSingleShot(true);
  routesEdit_.setInterval(kRoutesEditPauseMs);
  connect(&routesEdit_, &QTimer::timeout, this, &SettingsModel::commitCustomRoutes);
  connect(&routing_, &RoutingSettingsModel::changed, this, &SettingsModel::changed);
  // tr2() picks the language when a text is read, so a language change has to make the page read
  // its texts again.
  connect(&languageService_, &LanguageService::languageChanged, this, &SettingsModel::changed);
}

QString SettingsModel::tr2(const char* english, const char* chinese) const {
  return languageService_.isEnglish() ? QString::fromUtf8(english) : QString::fromUtf8(chinese);
}

void SettingsModel::open() {
  // After open(), close() and open() the counter is 3, so a load queued with 1 returns at its
  // first check and cannot clear the busy flags of the newer opening.
  ++opening_;
  routesEdit_.stop();
  applied_.reset();
  routingBusy_ = true;
  // Both flags are set before either load is queued, so the first load to finish still finds
  // busy() true and does not fill applied_ too early.
  autoStartBusy_ = true;
  routing_.setLoading(true);
  Q_EMIT changed();
  const int opening = opening_;
  QTimer::singleShot(0, this, [this, opening] { loadRouting(opening); });
  QTimer::singleShot(0, this, [this, opening] { loadAutoStart(opening); });
}

void SettingsModel::close() {
  ++opening_;
  routesEdit_.stop();
  routingBusy_ = false;
  autoStartBusy_ = false;
  routing_.setLoading(false);
  Q_EMIT changed();
}

void SettingsModel::loadRouting(int opening) {
  if (opening != opening_) return;
  const QString domain = signedInDomain_();
  // Nobody signed in: there is no domain to load for, the model stays as it is.
  if (!domain.isEmpty()) {
    const bool hasConfig = servers_.hasIpFilterConfig(domain);
    // For a domain that the model already holds, its mode and routes are left alone and at most
    // the IP filter flag is refreshed.
    if (routing_.currentDomain() != domain) {
      const auto stored = routingService_.getRoutingSettings(domain);
      routing_.updateSettings({stored->mode(), stored->customRoutes(), stored->autoStart(), hasConfig, domain});
    } else if (routing_.hasIpFilterConfig() != hasConfig) {
      routing_.updateSettings({.hasIpFilterConfig = hasConfig});
    }
  }
  routingBusy_ = false;
  routing_.setLoading(false);
  loaded();
}

void SettingsModel::loadAutoStart(int opening) {
  if (opening != opening_) return;
  routing_.setAutoStart(autoStartService_.getAutoStartSetting());
  autoStartBusy_ = false;
  loaded();
}

void SettingsModel::loaded() {
  // The first load finds the other's flag still set and leaves applied_ empty; the second copies a
  // model that holds both results.
  if (!busy()) takeAppliedFromModel();
  Q_EMIT changed();
}

void SettingsModel::takeAppliedFromModel() {
  applied_ = Applied{routing_.mode(), routing_.customRoutes(), routing_.autoStart()};
}

void SettingsModel::chooseLanguage(const QString& code) {
  if (code == languageService_.language()) return;
  // Said in the language that was current when the user chose.
  const QString notice = tr2("Language changed", "语言已更改");
  if (!languageService_.setLanguage(code)) {
    log_.warning(kModule, QStringLiteral("Language not changed to: %1").arg(code));
    return;
  }
  notices_.showSuccessNotification(notice);
}

void SettingsModel::setAutoStart(bool enabled) {
  if (enabled == routing_.autoStart()) return;
  routing_.setAutoStart(enabled);
  if (!autoStartService_.setAutoStartSetting(enabled)) {
    // The check at the top lets through only a value that differs from the current one, so the
    // negation is the former value.
    routing_.setAutoStart(!enabled);
    log_.error(kModule, QStringLiteral("Failed to save auto start setting"), QStringLiteral("preference not stored"));
    notices_.showErrorNotification(tr2("Failed to save auto start setting: the preference could not be stored",
                                       "保存自动启动设置失败: 无法保存偏好设置"));
    return;
  }
  // Without a copy there is nothing to keep in step: a load that is still to finish takes the
  // value from the model.
  if (applied_) applied_->autoStart = enabled;
  notices_.showSuccessNotification(enabled ? tr2("Auto start enabled", "开机自启动已开启")
                                           : tr2("Auto start disabled", "开机自启动已关闭"));
}

void SettingsModel::setConnectionNotices(bool enabled) {
  if (enabled == noticeSetting_.enabled()) return;
  if (!noticeSetting_.setEnabled(enabled)) {
    log_.error(kModule, QStringLiteral("Failed to save connection notifications setting"),
               QStringLiteral("preference not stored"));
    notices_.showErrorNotification(tr2("Failed to save the connection notifications setting",
                                       "保存连接通知设置失败"));
    // Sent although nothing was stored, so the page reads connectionNotices() again and gets the
    // kept value.
    Q_EMIT changed();
    return;
  }
  log_.info(kModule, QStringLiteral("Connection notifications: ") +
                         (enabled ? QStringLiteral("on") : QStringLiteral("off")));
  Q_EMIT changed();
}

void SettingsModel::selectMode(const QString& mode) {
  const std::optional<RoutingMode> chosen = modeNamed(mode);
  if (busy() || !chosen || !routing_.getAvailableRoutingModes().contains(*chosen)) return;
  routing_.updateSettings({.mode = chosen});
}

void SettingsModel::editCustomRoutes(const QString& text) {
  typedRoutes_ = text;
  // Starting a running QTimer restarts it, so the pause counts from the last edit: edits at 0, 200
  // and 400 ms lead to one commit at 900 ms.
  routesEdit_.start();
  Q_EMIT changed();
}

void SettingsModel::commitCustomRoutes() {
  // Matters for a direct call before the pause is over: the timer would otherwise commit the same
  // text a second time.
  routesEdit_.stop();
  routing_.updateSettings({.customRoutes = typedRoutes_});
  Q_EMIT changed();
}

bool SettingsModel::hasChanges() const {
  // Without a copy the measure is All with no routes: Custom with an empty routes text counts as a
  // change, All with an empty text does not.
  if (!applied_) return routing_.mode() != RoutingMode::All || !routing_.customRoutes().isEmpty();
  return routing_.mode() != applied_->mode || routing_.customRoutes() != applied_->customRoutes;
}

void SettingsModel::apply() {
  if (busy()) return;
  if (!hasChanges()) {
    notices_.showInfoNotification(tr2("No changes to apply", "设置无变更，无需应用"));
    return;
  }
  // Makes busy() true until the answer comes, which blocks a second apply() and selectMode() in
  // the meantime.
  routingBusy_ = true;
  Q_EMIT changed();
  routingService_.updateRoutingSettings(routing_, this, [this](ApiResult<void> result) {
    routingBusy_ = false;
    if (result.ok()) {
      takeAppliedFromModel();
      notices_.showSuccessNotification(tr2("Settings applied successfully", "设置已成功应用"));
    } else {
      log_.error(kModule, QStringLiteral("Failed to save routing settings"), result.error().message());
      messageBar_.show(tr2("Failed to save routing settings", "保存路由设置失败") + QStringLiteral(": ") +
                       result.error().message());
    }
    Q_EMIT changed();
  });
}

QString SettingsModel::applyText() const {
  return busy() ? tr2("Applying...", "应用中...") : tr2("Apply Settings", "应用设置");
}

QString SettingsModel::modeTitle(RoutingMode mode) const {
  switch (mode) {
    case RoutingMode::IpFilter: return tr2("IP Filter Routing", "按IP filter路由");
    case RoutingMode::Custom: return tr2("Custom Routing", "按网段路由");
    // All falls through to the return at the end, so there is a result on every path; with no
    // default label a compiler can warn when a new mode is not handled.
    case RoutingMode::All: break;
  }
  return tr2("All Routing", "全部路由");
}

QString SettingsModel::modeSubtitle(RoutingMode mode) const {
  switch (mode) {
    case RoutingMode::IpFilter: {
      QString subtitle = tr2("Use server-provided IP filter rules for routing", "使用服务器下发的IP filter规则进行路由");
      const std::optional<QJsonObject> info = routing_.getIpFilterInfo(servers_);
      if (!info) return subtitle;
      // toString() gives an empty text for a missing or non-string version, which the next line
      // turns into "Unknown"; the counts below fall back to 0 in the same way.
      QString version = info->value(QStringLiteral("version")).toString();
      if (version.isEmpty()) version = tr2("Unknown", "未知");
      // The three-text arg() fills %1 to %3 at once and each later arg() fills the lowest marker
      // left, so the calls must keep this order. With version "7" and counts 12 and 3 the English
      // line reads "Version: 7 | Included: 12 | Excluded: 3".
      return subtitle + QLatin1Char('\n') +
             QStringLiteral("%1: %2 | %3: %4 | %5: %6")
                 .arg(tr2("Version", "版本"), version, tr2("Included", "包含"))
                 .arg(info->value(QStringLiteral("inclusive_count")).toInt())
                 .arg(tr2("Excluded", "排除"))
                 .arg(info->value(QStringLiteral("exclusive_count")).toInt());
    }
    case RoutingMode::Custom:
      return routing_.hasIpFilterConfig()
                 ? tr2("Supplementary routing based on IP filter rules", "基于IP filter规则的补充路由")
                 : tr2("Only specified network segments go through tunnel", "仅指定网段的流量通过隧道");
    case RoutingMode::All: break;
  }
  return tr2("All traffic goes through tunnel", "所有流量都通过隧道");
}

QVariantList SettingsModel::modeRows() const {
  QVariantList rows;
  for (RoutingMode mode : routing_.getAvailableRoutingModes()) {
    // Carries the same name that modeNamed() turns back into a mode when the row comes in through
    // selectMode().
    rows.append(QVariantMap{{QStringLiteral("mode"), routingModeName(mode)},
                            {QStringLiteral("title"), modeTitle(mode)},
                            {QStringLiteral("subtitle"), modeSubtitle(mode)},
                            {QStringLiteral("selected"), mode == routing_.mode()}});
  }
  return rows;
}

QStringList SettingsModel::invalidRoutes(const QString& text) {
  QStringList invalid;
  for (const QString& part : text.split(QLatin1Char(','))) {
    const QString entry = part.trimmed();
    if (entry.isEmpty()) continue;
    const bool network = entry.contains(QLatin1Char('/')) && !QHostAddress::parseSubnet(entry).first.isNull();
    const bool address = !entry.contains(QLatin1Char('/')) && !QHostAddress(entry).isNull();
    if (!network && !address) invalid << entry;
  }
  return invalid;
}

}  // namespace zelvane::client
