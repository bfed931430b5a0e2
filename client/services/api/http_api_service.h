#pragma once

// The transport of the backend link: every command of the UI as one HTTP request to the local
// control API of zelvane-service, and the WebSocket to its event channel while initialised.
// One instance per process, on the UI thread.
//
// Requests: "Content-Type" and "Accept" "application/json" on every one (the backend refuses a
// POST without the first, bodies or not), no proxy, no redirects followed, each with its time
// limit on the injected Clock, which aborts the request when it expires. Answers are read up to
// ApiResponse::kMaxBody; a longer one is cut off and counts as unreadable.
//
// Every operation ends with its callback (ApiDone, see api_result.h): once, from the event loop,
// not at all when its `context` is gone. Failures are ApiExceptions:
//   operation              limit  on time-out                          other failure
//   login                  10 s   1001 timeout "Login request timeout" 1001 unknown "Login failed: <cause>"
//   connect                25 s   1004 "Connection request timeout"    1004 "Connection failed: <cause>"
//   disconnect             10 s   1005 "Disconnect request timeout"    1005 "Disconnect failed: <cause>"
//   getServers             10 s   1003 "Get servers request timeout"   1003 "Get servers failed: <cause>"
//   pingServers            20 s   1005 "Ping servers request timeout"  1005 "Ping servers failed: <cause>"
//   updateRoutingSettings  10 s   1009 "Update routing settings timeout" 1009 "Update routing settings failed: <cause>"
// and whatever the answer itself says (ApiResponse). Before initialize has succeeded, all of
// these fail with 1000 "not_initialized" "HTTP API service not initialized". healthCheck (20 s),
// getConnectionStatus (10 s) and shutdown (5 s) never fail: false, disconnected, nothing.
//
// Login and connect carry the password, the reloads the device UUID (the key material of the
// configuration files): when a listener check is given and says the API's listener is not the
// system's, they fail (1001 / 1004 / 7002, "untrusted_backend") before anything is sent.
//
// Event channel: opened by initialize; every text message that is a JSON object (with or without
// "event") is emitted as eventReceived; anything else is dropped. Messages above kMaxEventMessage
// close the socket. A {"type":"ping"} text every 30 s; a lost or failed socket is opened again
// 3 s later, for as long as the service stays initialised.

#include <chrono>
#include <functional>
#include <optional>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "core/clock.h"
#include "core/log.h"
#include "models/connection_status.h"
#include "models/server.h"
#include "models/user_info.h"
#include "services/api/api_result.h"
#include "services/api/backend_password.h"
#include "services/api/config_reload_request.h"
#include "services/api/routing_settings.h"

class QNetworkReply;
class QWebSocket;

namespace zelvane::client {

// Where the backend listens: its API's base URL (each path follows it) and its event channel.
// 127.0.0.1, not "localhost": the backend listens there, and the listener check asks about that
// address; "localhost" would try [::1] first, where any local user may listen on the same port.
struct BackendEndpoints {
  QUrl api = QUrl(QStringLiteral("http://127.0.0.1:56543/api"));
  QUrl events = QUrl(QStringLiteral("ws://127.0.0.1:56544/ws"));
};

class HttpApiService : public QObject {
  Q_OBJECT

 public:
  // Whether the listener of the API's port belongs to the system (root), asked just before a
  // request that carries the password. Null: no check.
  using ListenerCheck = std::function<bool()>;

  // The most of one event the client takes: the backend's own cap on a body.
  static constexpr qint64 kMaxEventMessage = 1024 * 1024;
  static constexpr std::chrono::seconds kHeartbeatInterval{30};
  static constexpr std::chrono::seconds kReconnectDelay{3};

  // `clock` and `log` outlive the service.
  HttpApiService(Clock& clock, Log& log, ListenerCheck listenerIsSystems, BackendEndpoints endpoints = BackendEndpoints(),
                 QObject* parent = nullptr);
  ~HttpApiService() override;

  // Checks that the backend answers (healthCheck), then opens the event channel. Succeeds at once
  // when already initialised; calls that come while a check runs share its outcome. Failure:
  // 1000 "initialization_failed" "Failed to initialize HTTP API service: <cause>".
  void initialize(QObject* context, ApiDone<void> done);
  // GET /health: true only for status 200.
  void healthCheck(QObject* context, std::function<void(bool)> done);
  // POST /login. The UserInfo of the answer's "data"; the whole answer becomes lastLoginResponse.
  void login(const QString& username, const BackendPassword& password, QObject* context, ApiDone<UserInfo> done);
  // POST /connect. The answer's "data" object, none when it has none.
  void connect(const QString& serverId, const QString& username, const BackendPassword& password, QObject* context,
               ApiDone<std::optional<QJsonObject>> done);
  // POST /disconnect.
  void disconnect(QObject* context, ApiDone<void> done);
  // GET /status: the "status" of its "data"; disconnected for anything unknown and every failure.
  void getConnectionStatus(QObject* context, std::function<void(ConnectionStatus)> done);
  // GET /servers: the "data" list, each element read as a Server.
  void getServers(QObject* context, ApiDone<QList<Server>> done);
  // POST /servers/ping with "{}". The results come as events.
  void pingServers(QObject* context, ApiDone<void> done);
  // POST /settings/routing {"mode", "custom_routes"}.
  void updateRoutingSettings(const RoutingSettings& settings, QObject* context, ApiDone<void> done);
  // POST /serverlist/reload ("serverlist", "saas", "controller") or /ipfilter/reload
  // ("ipfilter") with {"domain", "version", "file_path", "device_uuid", "service_type"}, 10 s.
  // Success only for status 200 with "data"."success" true. Failures: 7002 "reload_failed"
  // "HTTP API <type> reload failed: <data.message, or unknown error>" on 200, "HTTP API call
  // failed with status <status>: <body>" on another status; 7006 "timeout" "HTTP API <type>
  // reload timeout"; 7002 "unknown" "HTTP API call failed: <cause>" without an answer.
  void reloadConfig(const ConfigReloadRequest& request, QObject* context, ApiDone<void> done);
  // POST /ipfilter/reload {"domain", "version": "", "file_path": "", "device_uuid",
  // "service_type": "ipfilter", "clear_cache": true}: the backend drops its IP-filter rules. As
  // reloadConfig, with "HTTP API empty IP filter reload failed: <message>" and "HTTP API call
  // failed: <status> - <body>".
  void clearIpFilter(const QString& domain, const QString& deviceUuid, QObject* context, ApiDone<void> done);
  // POST /shutdown, whatever comes of it, then dispose; `done` may be null.
  void shutdown(QObject* context, std::function<void()> done);
  // Closes the event channel and stops its timers; initialize is needed again. Requests in flight
  // still end with their callbacks.
  void dispose();

  bool isInitialized() const { return initialized_; }
  bool isEventChannelConnected() const { return eventChannelConnected_; }
  // The whole answer of the last successful login.
  const std::optional<QJsonObject>& lastLoginResponse() const { return lastLoginResponse_; }

 Q_SIGNALS:
  // Every JSON object the event channel delivers, in order of arrival.
  void eventReceived(const QJsonObject& event);
  // The event channel failed (it is opened again 3 s later).
  void eventStreamError(const QString& error);

 private:
  // What came of one request.
  struct Exchange {
    bool timedOut = false;
    std::optional<int> status;       // none: no HTTP answer (refused, reset, aborted)
    std::optional<QByteArray> body;  // none: not read whole (cut off or too long)
    QString networkError;
  };
  using ExchangeDone = std::function<void(const Exchange&)>;
  struct Pending {
    QPointer<QObject> context;
    ExchangeDone done;
    Clock::TimerId timer = 0;
    QByteArray body;
    bool tooLong = false;
    bool timedOut = false;
    std::optional<int> status;
  };
  // The texts and code of one operation's failures.
  struct Failures {
    int code;
    QString timeout;
    QString prefix;  // followed by the cause
  };

  void send(const QByteArray& method, const QString& path, const std::optional<QByteArray>& body,
            std::chrono::milliseconds limit, QObject* context, ExchangeDone done);
  void finish(QNetworkReply* reply);
  // A request whose answer goes through ApiResponse; `extract` turns the object into the value
  // and throws ApiException, or std::exception for "<prefix><cause>".
  template <typename T>
  void call(const QByteArray& method, const QString& path, const std::optional<QByteArray>& body,
            std::chrono::milliseconds limit, Failures failures, QObject* context,
            std::function<typename ApiResult<T>::Value(const QJsonObject&)> extract, ApiDone<T> done);
  // Fails `done` from the event loop when not initialised or the listener is not trusted; true
  // when it did.
  template <typename T>
  bool refuse(const Failures& failures, bool carriesPassword, QObject* context, const ApiDone<T>& done);

  // The texts of a reload's failures (see reloadConfig).
  struct ReloadTexts {
    QString refused;   // an answer of status 200 that does not say success, followed by the message
    QString timeout;
    bool statusWithDash = false;  // "<status> - <body>" instead of "with status <status>: <body>"
  };
  void postReload(const QString& path, const QJsonObject& body, ReloadTexts texts, QObject* context,
                  ApiDone<void> done);

  void finishInitialize(std::optional<ApiException> failure);
  void openEventChannel();
  void closeEventChannel();
  void onEventText(const QString& text);
  void eventChannelLost();
  void startHeartbeat();
  void heartbeat();
  void scheduleReconnect();

  Clock& clock_;
  Log& log_;
  ListenerCheck listenerIsSystems_;
  BackendEndpoints endpoints_;
  QNetworkAccessManager network_;
  QHash<QNetworkReply*, Pending> pending_;

  bool initialized_ = false;
  bool initializing_ = false;
  quint64 generation_ = 0;  // counts dispose calls, so a check that outlived one is not taken
  QList<std::pair<QPointer<QObject>, ApiDone<void>>> initializeWaiters_;
  std::optional<QJsonObject> lastLoginResponse_;

  QWebSocket* socket_ = nullptr;
  bool eventChannelConnected_ = false;
  Clock::TimerId heartbeatTimer_ = 0;
  Clock::TimerId reconnectTimer_ = 0;
};

}  // namespace zelvane::client
