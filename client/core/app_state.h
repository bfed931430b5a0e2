#pragma once

// What the screens show about the connection and the user, in one observable record: the
// connection status and its message, the current server and why it is current, the connection
// time, the user's display information, the traffic figures and the tunnel's interface.
//
// Two writers keep it current on the UI thread: the connection controller, for what the user
// starts (applied at once), and the DataManager, for the backend's pushed events (coalesced into
// one refresh per 16 ms). Their conflicts are settled here: a bare "disconnected" push does not
// end a connect in progress, and a pushed server does not replace the user's choice of another.
//
// Every change emits changed(), the NOTIFY of every property; QML binds to the properties, C++
// reads the typed accessors. Log lines under "AppState".

#include <functional>
#include <optional>

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include "core/clock.h"
#include "core/log.h"
#include "models/connection_status.h"
#include "models/interface_info.h"
#include "models/server.h"
#include "models/server_selection_source.h"
#include "models/traffic_stats.h"
#include "models/user_info.h"
#include "services/config/storage_service.h"

namespace zelvane::client {

class AppState : public QObject {
  Q_OBJECT
  // "disconnected", "connecting", "connected", "disconnecting", "error".
  Q_PROPERTY(QString status READ statusName NOTIFY changed)
  Q_PROPERTY(bool connected READ isConnected NOTIFY changed)
  Q_PROPERTY(bool connecting READ isConnecting NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(bool hasServer READ hasServer NOTIFY changed)
  // The current server's nine JSON keys; an empty object without one.
  Q_PROPERTY(QJsonObject currentServer READ currentServerJson NOTIFY changed)
  // Its display name in the current language; empty without one.
  Q_PROPERTY(QString currentServerName READ currentServerName NOTIFY changed)
  // "systemDefault", "userSelection", "backendPush".
  Q_PROPERTY(QString selectionSource READ selectionSourceName NOTIFY changed)
  // Invalid when not connected.
  Q_PROPERTY(QDateTime connectedTime READ connectedTime NOTIFY changed)
  Q_PROPERTY(QString userDisplayName READ userDisplayName NOTIFY changed)
  Q_PROPERTY(QString userDepartment READ userDepartment NOTIFY changed)
  Q_PROPERTY(QString userPosition READ userPosition NOTIFY changed)
  // Bytes per second and bytes since the session began.
  Q_PROPERTY(qint64 uploadSpeed READ uploadSpeed NOTIFY changed)
  Q_PROPERTY(qint64 downloadSpeed READ downloadSpeed NOTIFY changed)
  Q_PROPERTY(qint64 totalUpload READ totalUpload NOTIFY changed)
  Q_PROPERTY(qint64 totalDownload READ totalDownload NOTIFY changed)
  // Of interfaceInfo() (the value to show); empty when not known.
  Q_PROPERTY(QString interfaceName READ interfaceName NOTIFY changed)
  Q_PROPERTY(QString localIp READ localIp NOTIFY changed)
  Q_PROPERTY(QString tunnelIp READ tunnelIp NOTIFY changed)

 public:
  // Where the last valid interface information is kept between runs (its JSON).
  static inline const QString kCachedInterfaceInfoKey = QStringLiteral("cached_interface_info");

  // `log` and `clock` (the wall clock: connection times, timestamps) outlive the state.
  // `isEnglish` picks the server names of log lines and currentServerName; none: English.
  AppState(Log& log, Clock& clock, std::function<bool()> isEnglish = {}, QObject* parent = nullptr);

  // Attaches the storage (it outlives the state) and reads the cached interface information.
  void initializeStorage(StorageService& storage);
  bool hasStorage() const { return storage_ != nullptr; }

  // The status and, when given, the message. Refused (returns false, nothing changes, no signal)
  // while connecting when the new status is disconnected with the message "disconnected" or
  // "Disconnected": that is the backend's first word to a new client, not the end of the connect.
  // Into connected: the connection time is `connectedTime`, or now without one; into
  // disconnected it is cleared. A `server` becomes current when there is none, when it is another
  // server and the new status is connecting, or when it is the current one (fresher data).
  bool updateConnectionStatus(ConnectionStatus status, const std::optional<QString>& message = std::nullopt,
                              const std::optional<QDateTime>& connectedTime = std::nullopt,
                              const std::optional<Server>& server = std::nullopt);
  // Refused (false) when a backend push names another server than the user's choice; otherwise
  // the server and the source become current (true).
  bool selectServer(const Server& server, ServerSelectionSource source);
  // Replaces the current server by `server` when it has the same id (fresher data, e.g. a new
  // latency); false otherwise.
  bool refreshCurrentServer(const Server& server);
  // An update without a tunnel IP keeps the current one. A valid value is also the cached one
  // (and stored, when storage is attached).
  void updateInterfaceInfo(const InterfaceInfo& info);
  void updateUserInfo(const UserInfo& info);
  void setTraffic(const TrafficStats& traffic);
  // Back to the start (a logout): disconnected unless a connect is in progress; no message,
  // server, connection time or user; zero traffic; no interface (the cached one stays).
  void reset();
  // Emits changed() without a change, for a screen that asks for a fresh read.
  void notifyChanged() { Q_EMIT changed(); }

  ConnectionStatus status() const { return status_; }
  QString statusName() const { return connectionStatusName(status_); }
  bool isConnected() const { return status_ == ConnectionStatus::Connected; }
  bool isConnecting() const { return status_ == ConnectionStatus::Connecting; }
  const QString& message() const { return message_; }
  const std::optional<Server>& currentServer() const { return currentServer_; }
  bool hasServer() const { return currentServer_.has_value(); }
  QJsonObject currentServerJson() const { return currentServer_ ? currentServer_->toJson() : QJsonObject(); }
  QString currentServerName() const;
  ServerSelectionSource selectionSource() const { return selectionSource_; }
  QString selectionSourceName() const;
  QDateTime connectedTime() const { return connectedTime_; }
  const UserInfo& userInfo() const { return userInfo_; }
  QString userDisplayName() const { return userInfo_.displayName; }
  QString userDepartment() const { return userInfo_.department; }
  QString userPosition() const { return userInfo_.position; }
  const TrafficStats& traffic() const { return traffic_; }
  qint64 uploadSpeed() const { return traffic_.uploadSpeed; }
  qint64 downloadSpeed() const { return traffic_.downloadSpeed; }
  qint64 totalUpload() const { return traffic_.totalUpload; }
  qint64 totalDownload() const { return traffic_.totalDownload; }
  // The value to show: the current one when valid, else the cached one when valid, else the
  // current one.
  InterfaceInfo interfaceInfo() const;
  const InterfaceInfo& currentInterfaceInfo() const { return interfaceInfo_; }
  const std::optional<InterfaceInfo>& cachedInterfaceInfo() const { return cachedInterfaceInfo_; }
  QString interfaceName() const { return interfaceInfo().interfaceName.value_or(QString()); }
  QString localIp() const { return interfaceInfo().localIp.value_or(QString()); }
  QString tunnelIp() const { return interfaceInfo().tunIp.value_or(QString()); }

 Q_SIGNALS:
  // Any change (and notifyChanged()).
  void changed();
  // The status changed, emitted before that change's changed().
  void connectionStatusChanged(zelvane::client::ConnectionStatus previous, zelvane::client::ConnectionStatus current);

 private:
  QString languageCode() const;
  qint64 nowSeconds() const;

  Log& log_;
  Clock& clock_;
  std::function<bool()> isEnglish_;
  StorageService* storage_ = nullptr;

  ConnectionStatus status_ = ConnectionStatus::Disconnected;
  QString message_;
  std::optional<Server> currentServer_;
  ServerSelectionSource selectionSource_ = ServerSelectionSource::SystemDefault;
  QDateTime connectedTime_;
  UserInfo userInfo_;
  TrafficStats traffic_;
  InterfaceInfo interfaceInfo_;
  std::optional<InterfaceInfo> cachedInterfaceInfo_;
};

}  // namespace zelvane::client
