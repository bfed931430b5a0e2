#pragma once

// Turns the backend's pushed events into AppState updates, and holds the server list the
// connection screen shows.
//
// Events: every event object of WebSocketService is processed in a step of the event loop of its
// own, in arrival order. A "status" event identical (status, message, server) to the event just
// before it is skipped. What the events carry for the screens (traffic, interface, connection
// status, fresher data of the current server) is scheduled under a key; a later value of a key
// replaces the earlier one, and 16 ms after the first scheduled key the whole batch is applied to
// AppState in first-scheduled order: one screen refresh however many events came. The backend's
// choice of server and the server list are applied at once. A connection or reconnection failure
// in a status message is reported through the ErrorHandler.
//
// Operations the screens start: initializeData when the main screen opens, loadUserInfo /
// saveUserInfo after a login, clearAllSensitiveData and reset on logout. Each ends with its
// `done` (may be null), called once from the event loop, never inside the call. Log lines under
// "DataManager". UI thread only.

#include <chrono>
#include <functional>
#include <optional>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/app_state.h"
#include "core/async_operation_manager.h"
#include "core/clock.h"
#include "core/errors/error_handler.h"
#include "core/log.h"
#include "models/connection_status.h"
#include "models/interface_info.h"
#include "models/server.h"
#include "models/traffic_stats.h"
#include "models/user_info.h"
#include "services/api/api_service.h"
#include "services/api/websocket_service.h"
#include "services/config/storage_service.h"
#include "services/provisioning/server_list_manager.h"
#include "services/routing/routing_settings_model.h"
#include "services/routing/routing_settings_service.h"

namespace zelvane::client {

class DataManager : public QObject {
  Q_OBJECT
  // servers() as the backend's JSON objects, for the connection screen.
  Q_PROPERTY(QJsonArray servers READ serversJson NOTIFY serversChanged)

 public:
  static constexpr std::chrono::milliseconds kBatchDelay{16};
  static constexpr std::chrono::milliseconds kOperationLimit{5000};

  // Every collaborator outlives the manager. Subscribes to `events` at once, so nothing the
  // backend sends after this is missed.
  // `routingModel` is the shared model the screens show.
  DataManager(WebSocketService& events, ApiService& api, AppState& state, StorageService& storage,
              ErrorHandler& errors, AsyncOperationManager& operations, Clock& clock, Log& log,
              RoutingSettingsModel& routingModel, RoutingSettingsService& routingService,
              const ServerListManager& serverLists, QObject* parent = nullptr);
  ~DataManager() override;

  // Main screen opened: makes sure the event channel is connected, loads the server list and the
  // stored user information of the last user, and reloads the routing settings of the last
  // domain ("domain") into the shared model unless it already holds them. A failed server list is
  // reported through the ErrorHandler; the remaining steps still run.
  void initializeData(std::function<void()> done = {});
  // The stored display information of `userName` ("user_info_<name>"), or of the last user
  // ("user_info") without a name, into AppState. A user without stored information is shown by
  // the user name. `done(false)` when the operation of that name is already running or failed.
  void loadUserInfo(const QString& userName = {}, std::function<void(bool)> done = {});
  // Stores `info` for `userName` and shows it. `done(false)` when the write failed (reported
  // through the ErrorHandler) or the operation of that name is already running.
  void saveUserInfo(const UserInfo& info, const QString& userName, std::function<void(bool)> done = {});
  // Logout: removes the remembered password (the secure entry), "remember_credentials" and
  // "user_info", and empties the shown user. `done(false)` when something could not be removed.
  void clearAllSensitiveData(std::function<void(bool)> done = {});
  // Empties the server list.
  void reset();
  // Stops the batch timer and drops what is pending and the event subscriptions; later events
  // change nothing. The destructor does the same.
  void dispose();

  QList<Server> servers() const { return servers_; }
  QJsonArray serversJson() const;

 Q_SIGNALS:
  // The server list was replaced or one of its entries changed.
  void serversChanged();

 private:
  struct StatusUpdate {
    ConnectionStatus status;
    QString message;
    std::optional<QDateTime> connectedTime;
  };
  struct Batch {
    std::optional<TrafficStats> traffic;
    std::optional<InterfaceInfo> interfaceInfo;
    std::optional<StatusUpdate> status;
    std::optional<Server> serverInfo;
    QStringList order;  // keys in first-scheduled order
  };

  void processEvent(const QJsonObject& event);
  QString eventKey(const QString& name, const QJsonValue& data);
  void onTraffic(const QJsonValue& data);
  void onInterfaceInfo(const QJsonValue& data);
  void onServers(const QJsonValue& data);
  void onStatus(const QJsonObject& data);
  void onStatusLatency(const QJsonValue& latency);
  void onStatusServer(const QJsonValue& value, ConnectionStatus status);
  void onStatusInterface(const QJsonObject& data);
  void onStatusOutcome(const QString& message, const QJsonObject& data);
  void reportFailure(const QString& text, int code, const QString& type, const QString& notShown);

  void onServerList(const QList<Server>& servers);
  void replaceServers(const QList<Server>& servers);

  void schedule(const QString& key);
  void applyBatch();

  using Next = std::function<void()>;
  using Step = std::function<void(Next)>;
  // Runs steps[index..] one after the other, each ending by calling its Next.
  void runSteps(QList<Step> steps, qsizetype index, std::function<void()> done);
  void connectEvents(Next next);
  void loadServers(Next next);
  void checkRoutingSettings();

  qint64 nowSeconds() const;

  WebSocketService& events_;
  ApiService& api_;
  AppState& state_;
  StorageService& storage_;
  ErrorHandler& errors_;
  AsyncOperationManager& operations_;
  Clock& clock_;
  Log& log_;
  RoutingSettingsModel& routingModel_;
  RoutingSettingsService& routingService_;
  const ServerListManager& serverLists_;

  QList<Server> servers_;
  Batch batch_;
  Clock::TimerId batchTimer_ = 0;
  bool applying_ = false;
  bool disposed_ = false;
  QString lastEventKey_;
  quint64 eventSequence_ = 0;
  QList<QMetaObject::Connection> subscriptions_;
};

}  // namespace zelvane::client
