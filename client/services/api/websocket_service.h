#pragma once

// The UI's one entry point for the backend's events. Relays the event stream of the transport
// (HttpApiService keeps the WebSocket open and reopens it), reacts to the events that concern the
// user at once (status, error and general notifications, the reconnect procedure, log lines under
// "WebSocket" and "Connection"), then republishes each event: raw through eventReceived and typed
// through the signals below. "heartbeat" events reach no listener. On the UI thread; no failure in
// handling one event stops the later ones.

#include <functional>
#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include "core/log.h"
#include "models/connection_status.h"
#include "models/interface_info.h"
#include "models/server.h"
#include "models/traffic_stats.h"
#include "services/api/http_api_service.h"
#include "services/api/reconnect_handler.h"
#include "services/notification/notification_service.h"

namespace zelvane::client {

class WebSocketService : public QObject {
  Q_OBJECT

 public:
  // What the status notices need to know of the rest of the UI. Either may be null: no server
  // name, English.
  struct StatusTextSource {
    std::function<QString()> currentServerName;  // display name in the current language; empty: none
    std::function<bool()> languageIsEnglish;
  };

  // `transport`, `notifications`, `log` and a reconnect handler outlive the service. Without a
  // reconnect handler a "reconnect_required" event ends as "reconnect_process_failed".
  WebSocketService(HttpApiService& transport, NotificationService& notifications, Log& log,
                   StatusTextSource statusText = {}, ReconnectHandler* reconnect = nullptr, QObject* parent = nullptr);

  void setReconnectHandler(ReconnectHandler* reconnect) { reconnect_ = reconnect; }

  // Makes the event flow available: initialises the transport. `done(true)` when connected;
  // false at once while an earlier call is still connecting, false when the backend is not there.
  void connect(QObject* context, std::function<void(bool)> done);
  // Connected once and the transport still initialised (a shutdown or dispose ends it).
  bool isConnected() const { return connected_ && transport_.isInitialized(); }
  // After a login: one log line.
  void notifyUserLoggedIn();

 Q_SIGNALS:
  // Every event object (its own ones included, "heartbeat" excluded), in order of arrival.
  void eventReceived(const QJsonObject& event);
  // The transport's event channel failed; it reopens it itself.
  void eventStreamError(const QString& error);

  // Typed: one per matching event, emitted before that event's eventReceived.
  void statusReceived(zelvane::client::ConnectionStatus status, const QString& message, const QJsonObject& data);
  void trafficReceived(const zelvane::client::TrafficStats& stats);
  // "servers": data a list, or an object with a list under "servers".
  void serversReceived(const QList<zelvane::client::Server>& servers);
  void pingStarted();
  void pingCompleted();
  // "ping_results": data an object with a list under "servers".
  void pingResultsReceived(const QList<zelvane::client::Server>& servers);
  // "conn_server" with a server object: the server the backend counts as current.
  void connectedServerReceived(const zelvane::client::Server& server, qint64 timestamp);
  void interfaceInfoReceived(const zelvane::client::InterfaceInfo& info);
  void backendErrorReceived(int code, const QString& type, const QString& message);
  void backendNotificationReceived(const QString& level, const QString& message);
  void reconnectRequired(const QString& reason, const QString& message, qint64 timestamp);
  void shutdownInitiated();
  void shutdownCompleted();

 private:
  void relay(const QJsonObject& event);
  void dispatch(const QString& name, const QJsonValue& data);
  void publish(const QString& name, const QJsonObject& data);
  void onStatus(const QJsonValue& data);
  void onError(const QJsonValue& data);
  void onNotification(const QJsonValue& data);
  void onConnServer(const QJsonValue& data);
  void onReconnectRequired(const QJsonValue& data);
  void onServers(const QJsonValue& data);
  void onPingResults(const QJsonValue& data);
  QString statusText(ConnectionStatus status) const;
  void logStatusChange(ConnectionStatus status, const QString& message);

  HttpApiService& transport_;
  NotificationService& notifications_;
  Log& log_;
  StatusTextSource statusText_;
  ReconnectHandler* reconnect_;
  bool connected_ = false;
  bool connecting_ = false;
  ConnectionStatus lastNotifiedStatus_ = ConnectionStatus::Disconnected;
};

}  // namespace zelvane::client
