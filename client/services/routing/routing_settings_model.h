#pragma once

// The routing choice the screens show and edit: all traffic through the tunnel, the
// organisation's IP filter, or the user's own routes, for the domain it belongs to. One shared
// instance is what the screens bind to; RoutingSettingsService also hands out unshared ones read
// from storage. UI thread only. Every property notifies through changed(), emitted only when a
// value really changed.
//
// Stored form (toJson/fromJson): {"mode": "all"|"ipfilter"|"custom", "custom_routes": text,
// "auto_start": bool, "has_ip_filter_config": bool, "current_domain": text or null}. Reading is
// lenient, because the entry may have been written by an older version: an unknown or missing
// mode is all, texts are trimmed, booleans also accept "true"/"1" and non-zero integers.

#include <memory>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "services/api/routing_settings.h"

namespace zelvane::client {

class ServerListManager;

class RoutingSettingsModel : public QObject {
  Q_OBJECT
  // "all", "ipfilter" or "custom".
  Q_PROPERTY(QString mode READ modeName NOTIFY changed)
  Q_PROPERTY(QString customRoutes READ customRoutes NOTIFY changed)
  Q_PROPERTY(bool autoStart READ autoStart WRITE setAutoStart NOTIFY changed)
  Q_PROPERTY(bool hasIpFilterConfig READ hasIpFilterConfig NOTIFY changed)
  // Empty while the settings belong to no domain.
  Q_PROPERTY(QString currentDomain READ currentDomainText NOTIFY changed)
  Q_PROPERTY(bool isLoading READ isLoading WRITE setLoading NOTIFY changed)
  // getAvailableRoutingModes() as names.
  Q_PROPERTY(QStringList availableModes READ availableModeNames NOTIFY changed)

 public:
  // The values updateSettings may change; a field left empty keeps its current value.
  struct Update {
    std::optional<RoutingMode> mode;
    std::optional<QString> customRoutes;
    std::optional<bool> autoStart;
    std::optional<bool> hasIpFilterConfig;
    std::optional<QString> currentDomain;
  };

  explicit RoutingSettingsModel(QObject* parent = nullptr);

  static std::unique_ptr<RoutingSettingsModel> fromJson(const QJsonObject& json);
  QJsonObject toJson() const;

  RoutingMode mode() const { return mode_; }
  QString modeName() const { return routingModeName(mode_); }
  const QString& customRoutes() const { return customRoutes_; }
  bool autoStart() const { return autoStart_; }
  bool hasIpFilterConfig() const { return hasIpFilterConfig_; }
  const std::optional<QString>& currentDomain() const { return currentDomain_; }
  QString currentDomainText() const { return currentDomain_.value_or(QString()); }
  bool isLoading() const { return isLoading_; }

  // What the backend link takes.
  RoutingSettings toRoutingSettings() const { return {mode_, customRoutes_}; }

  // Takes every given value that differs (custom routes trimmed); notifies once when at least one
  // changed. Returns whether one did.
  bool updateSettings(const Update& update);
  // Back to the defaults (all, no routes, auto start off, no IP filter); the domain stays.
  void reset();
  void setAutoStart(bool autoStart);
  void setLoading(bool loading);

  // all, ipfilter, custom with an IP-filter configuration; all, custom without.
  QList<RoutingMode> getAvailableRoutingModes() const;
  QStringList availableModeNames() const;
  // The IP-filter summary of `servers` while this domain has a configuration, else none.
  std::optional<QJsonObject> getIpFilterInfo(const ServerListManager& servers) const;

  // How log lines write a mode: "RoutingMode.all".
  static QString modeLogText(RoutingMode mode);
  // How log lines write a domain that may be none: the domain, or "null".
  static QString domainLogText(const std::optional<QString>& domain);

 Q_SIGNALS:
  void changed();

 private:
  RoutingMode mode_ = RoutingMode::All;
  QString customRoutes_;
  bool autoStart_ = false;
  bool hasIpFilterConfig_ = false;
  std::optional<QString> currentDomain_;
  bool isLoading_ = false;
};

}  // namespace zelvane::client
