#pragma once

// The backend link as the rest of the UI uses it: initialises the transport (HttpApiService) on
// first use and forwards each operation to it. Logs under "ApiService". On the UI thread; every
// operation ends with its callback (api_result.h), failures as ApiExceptions: the transport's as
// they are, and when the transport cannot be initialised, code 1 "unknown" with the operation's
// prefix ("Login failed: ", "Connection failed: ", "Disconnect failed: ", "Get status failed: ",
// "Get server list failed: ", "Server ping failed: ", "Set routing mode failed: ", "HTTP API <type>
// reload failed: ", "HTTP API empty IP filter reload failed: ") followed by
// "Failed to initialize API service".

#include <functional>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include "core/log.h"
#include "models/connection_status.h"
#include "models/server.h"
#include "models/user_info.h"
#include "services/api/api_result.h"
#include "services/api/backend_password.h"
#include "services/api/http_api_service.h"
#include "services/api/routing_settings.h"

namespace zelvane::client {

class ApiService : public QObject {
  Q_OBJECT

 public:
  // `transport` and `log` outlive the service.
  ApiService(HttpApiService& transport, Log& log, QObject* parent = nullptr);

  // True once the transport is initialised; a failure logs "Failed to initialize platform API
  // service: <cause>" and gives false (the next call tries again).
  void initialize(QObject* context, std::function<void(bool)> done);
  // Initialised: the transport's health check. Not yet: initialize, so true also means the event
  // channel has been opened.
  void healthCheck(QObject* context, std::function<void(bool)> done);
  void login(const QString& username, const BackendPassword& password, QObject* context, ApiDone<UserInfo> done);
  void connect(const QString& serverId, const QString& username, const BackendPassword& password, QObject* context,
               ApiDone<std::optional<QJsonObject>> done);
  void disconnect(QObject* context, ApiDone<void> done);
  void getStatus(QObject* context, ApiDone<ConnectionStatus> done);
  void getServers(QObject* context, ApiDone<QList<Server>> done);
  void pingServers(QObject* context, ApiDone<void> done);
  void setRoutingSettings(const RoutingSettings& settings, QObject* context, ApiDone<void> done);
  // The backend loads a stored configuration file / drops its IP-filter rules (HttpApiService).
  void reloadConfig(const ConfigReloadRequest& request, QObject* context, ApiDone<void> done);
  void clearIpFilter(const QString& domain, const QString& deviceUuid, QObject* context, ApiDone<void> done);
  // "best_server" of the last login answer's "data"; none when missing or not an object.
  std::optional<Server> getBestServerFromLoginResponse() const;
  // Initialised: asks the backend to shut down and disposes the transport. Always true.
  void shutdownBackend(QObject* context, std::function<void(bool)> done);
  void dispose();

  bool isInitialized() const { return initialized_; }
  Log& logService() const { return log_; }

 private:
  // Runs `operation` once the transport is initialised; fails `done` with "<prefix>Failed to
  // initialize API service" when it cannot be.
  template <typename T>
  void whenInitialized(const QString& prefix, QObject* context, ApiDone<T> done,
                       std::function<void(ApiDone<T>)> operation);

  HttpApiService& transport_;
  Log& log_;
  bool initialized_ = false;
};

}  // namespace zelvane::client
