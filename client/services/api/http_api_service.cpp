/*
 * Turns UI commands into requests to the local backend, hands each outcome to a callback, and
 * keeps a WebSocket open for events. A guarded operation passes refuse, then call or postReload
 * prepares the callback and send starts the request; healthCheck, getConnectionStatus and shutdown
 * go to send directly. pending_ holds the requests in flight, keyed by reply, until finish
 * condenses the reply into an Exchange. initialize must succeed before guarded operations are
 * sent: it sets initialized_ and opens the event channel, and dispose undoes both.
 */
#include "services/api/http_api_service.h"

#include "services/backend/backend_listener_guard.h"

#include <stdexcept>

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>

#include "services/api/api_response.h"

namespace zelvane::client {

namespace {

using namespace std::chrono_literals;

const QString kModule = QStringLiteral("ApiService");

QByteArray jsonText(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// Calls `done` with `result` from the event loop, unless `context` is gone by then.
template <typename T>
void later(QObject* context, ApiDone<T> done, ApiResult<T> result) {
  // Queued even on the same thread, so a refused operation returns to its caller before the
  // callback runs, just as one that was sent does.
  QMetaObject::invokeMethod(
      context, [done = std::move(done), result = std::move(result)] { done(result); }, Qt::QueuedConnection);
}

// Errors of the connection itself (refused, reset, aborted, ...), as opposed to an HTTP status.
bool isTransportError(QNetworkReply::NetworkError error) {
  // Qt numbers connection errors from 1 to 99, proxy errors from 101 and HTTP errors from 201. A
  // 404 (203) therefore gives false and finish keeps its body, while a refused connection (1)
  // gives true.
  return error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
}

}  // namespace

HttpApiService::HttpApiService(Clock& clock, Log& log, ListenerCheck listenerIsSystems, BackendEndpoints endpoints,
                               QObject* parent)
    : QObject(parent),
      clock_(clock),
      log_(log),
      listenerIsSystems_(std::move(listenerIsSystems)),
      endpoints_(std::move(endpoints)) {
  // The backend is on this machine: no proxy may see a request, least of all a password.
  network_.setProxy(QNetworkProxy::NoProxy);
}

// Requests in flight end here without their callbacks. Each reply is disconnected before abort,
// because abort emits finished at once and finish would then erase from pending_ during this loop.
HttpApiService::~HttpApiService() {
  clock_.stopTimer(heartbeatTimer_);
  clock_.stopTimer(reconnectTimer_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    clock_.stopTimer(it->timer);
    QObject::disconnect(it.key(), nullptr, this, nullptr);
    it.key()->abort();
  }
  pending_.clear();
  closeEventChannel();
}

// Registers the request in pending_ and wires its timer and signals to that entry; every path,
// abort included, ends in finish. The given path is appended to the base path: "/api" and "/login"
// give "/api/login".
void HttpApiService::send(const QByteArray& method, const QString& path, const std::optional<QByteArray>& body,
                          std::chrono::milliseconds limit, QObject* context, ExchangeDone done) {
  QUrl url = endpoints_.api;
  url.setPath(url.path() + path);
  QNetworkRequest request(url);
  request.setRawHeader("Content-Type", "application/json");
  request.setRawHeader("Accept", "application/json");
  // A redirect would carry the body elsewhere; the backend never sends one.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

  // Any method other than "GET" is posted, and a missing body becomes an empty one, as for
  // /disconnect.
  QNetworkReply* reply = method == "GET" ? network_.get(request) : network_.post(request, body.value_or(QByteArray()));
  // This reference points into the hash, so nothing may be inserted into pending_ until the fields
  // below are filled.
  Pending& pending = pending_[reply];
  pending.context = context;
  pending.done = std::move(done);
  // The timer captures the reply and looks its entry up again, since the request may have ended by
  // then. timedOut is set before abort, which runs finish synchronously and removes the entry, so
  // the iterator must not be used afterwards.
  pending.timer = clock_.startTimer(limit, [this, reply] {
    const auto it = pending_.find(reply);
    if (it == pending_.end()) return;
    it->timer = 0;
    it->timedOut = true;
    reply->abort();
  });

  // The status is noted as soon as the headers arrive; finish reads the attribute again and keeps
  // this value if it is no longer there.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && pending_.contains(reply)) pending_[reply].status = status.toInt();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
    const auto it = pending_.find(reply);
    if (it == pending_.end() || it->tooLong) return;
    // Reads at most one byte beyond the limit, enough to tell a full body from an oversized one:
    // with 10 bytes of room left it asks for 11, and getting all 11 means too long. Memory use
    // stays bounded whatever the length of the answer.
    it->body += reply->read(ApiResponse::kMaxBody + 1 - it->body.size());
    if (it->body.size() > ApiResponse::kMaxBody) {
      // Set before abort, because finish runs inside that call and must already see why the reply
      // was cut off.
      it->tooLong = true;
      it->body.clear();
      reply->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

// Ends a request exactly once: the entry leaves pending_ before the callback runs, so the callback
// may start new requests or dispose the service. The reply goes through deleteLater because this
// runs inside its own signal.
void HttpApiService::finish(QNetworkReply* reply) {
  const auto it = pending_.find(reply);
  if (it == pending_.end()) return;
  Pending pending = std::move(*it);
  pending_.erase(it);
  clock_.stopTimer(pending.timer);
  reply->deleteLater();

  // Picks up what arrived after the last readyRead, under the same limit. A reply aborted by the
  // timer or the limit is closed and has nothing to read.
  if (!pending.tooLong && !pending.timedOut) {
    pending.body += reply->read(ApiResponse::kMaxBody + 1 - pending.body.size());
    pending.tooLong = pending.body.size() > ApiResponse::kMaxBody;
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) pending.status = status.toInt();

  Exchange exchange;
  exchange.timedOut = pending.timedOut;
  // A time-out outranks a status already received: if the headers said 200 and the body then
  // stalled, the status is still none and healthCheck reports false.
  if (!pending.timedOut) exchange.status = pending.status;
  // A connection lost midway leaves the status but no body, so a partial answer is not parsed as
  // if it were whole. A time-out has no body either, since abort reports a connection error.
  if (!pending.tooLong && !isTransportError(reply->error())) exchange.body = std::move(pending.body);
  exchange.networkError = pending.tooLong ? QStringLiteral("answer longer than %1 bytes").arg(ApiResponse::kMaxBody)
                                          : reply->errorString();
  // The QPointer is null once the context is destroyed, and the result is then dropped. A null
  // context passed by the caller has the same effect, although the request was sent.
  if (pending.context) pending.done(exchange);
}

// Maps an Exchange to a result in a fixed order: time-out, no status, then the answer itself. The
// time-out comes first because finish also clears the status for it, which would otherwise read as
// "unknown".
template <typename T>
void HttpApiService::call(const QByteArray& method, const QString& path, const std::optional<QByteArray>& body,
                          std::chrono::milliseconds limit, Failures failures, QObject* context,
                          std::function<typename ApiResult<T>::Value(const QJsonObject&)> extract, ApiDone<T> done) {
  send(method, path, body, limit, context,
       [failures = std::move(failures), extract = std::move(extract), done = std::move(done)](const Exchange& exchange) {
         const auto result = [&]() -> ApiResult<T> {
           if (exchange.timedOut) {
             return ApiResult<T>::failure(ApiException(failures.code, QStringLiteral("timeout"), failures.timeout));
           }
           if (!exchange.status) {
             return ApiResult<T>::failure(
                 ApiException(failures.code, QStringLiteral("unknown"), failures.prefix + exchange.networkError));
           }
           try {
             return ApiResult<T>::success(extract(ApiResponse::handle(*exchange.status, exchange.body)));
           } catch (const ApiException& error) {
             // Passes on unchanged, with its own code and no prefix, such as the 1003
             // "invalid_response" thrown in getServers. Other exceptions get the operation's code
             // and prefix: "Login failed: the answer's data is not an object".
             return ApiResult<T>::failure(error);
           } catch (const std::exception& error) {
             return ApiResult<T>::failure(
                 ApiException(failures.code, QStringLiteral("unknown"), failures.prefix + QString::fromUtf8(error.what())));
           }
         }();
         // Called outside the try block, so an exception thrown by the callback is not mistaken
         // for a bad answer and does not lead to a second call.
         done(result);
       });
}

// Returning true means the failure is already queued and the caller must stop. `done` is copied
// here rather than moved, because on false the caller still moves it into the request.
template <typename T>
bool HttpApiService::refuse(const Failures& failures, bool carriesPassword, QObject* context, const ApiDone<T>& done) {
  if (!initialized_) {
    later<T>(context, done,
             ApiResult<T>::failure(ApiException(1000, QStringLiteral("not_initialized"),
                                                QStringLiteral("HTTP API service not initialized"))));
    return true;
  }
  // The check runs anew for each request that carries a secret, so a listener that changed since
  // initialize is noticed. Other requests skip it.
  if (carriesPassword && listenerIsSystems_ && !listenerIsSystems_()) {
    log_.error(kModule, QStringLiteral("Refused to send credentials: the local API's listener is not the system's"));
    later<T>(context, done,
             ApiResult<T>::failure(ApiException(
                 BackendListenerGuard::kUntrustedBackendCode, QStringLiteral("untrusted_backend"),
                 failures.prefix + QStringLiteral("the local API's listener does not belong to the system service"))));
    return true;
  }
  return false;
}

// One health check serves all callers that arrive while it runs; each is queued with its own
// context, and finishInitialize answers them together.
void HttpApiService::initialize(QObject* context, ApiDone<void> done) {
  if (initialized_) {
    later<void>(context, std::move(done), ApiResult<void>::success());
    return;
  }
  initializeWaiters_.append({context, std::move(done)});
  if (initializing_) return;
  initializing_ = true;
  // The context is the service itself, so the check completes even if the first caller is gone and
  // later ones still get their outcome. The generation is captured at the start: if it was 0 and
  // dispose made it 1 meanwhile, even a healthy answer ends as a failure and opens no channel.
  healthCheck(this, [this, generation = generation_](bool healthy) {
    if (generation != generation_) {
      finishInitialize(ApiException(1000, QStringLiteral("initialization_failed"),
                                    QStringLiteral("Failed to initialize HTTP API service: disposed meanwhile")));
    } else if (!healthy) {
      finishInitialize(ApiException(1000, QStringLiteral("initialization_failed"),
                                    QStringLiteral("Failed to initialize HTTP API service: Backend service not available")));
    } else {
      // Set before the waiters are called, so that they can issue commands from within their
      // callbacks.
      initialized_ = true;
      openEventChannel();
      finishInitialize(std::nullopt);
    }
  });
}

// The flag is cleared and the list taken out before any callback runs. A callback that calls
// initialize again then starts a new check and joins a new list instead of growing the one being
// walked.
void HttpApiService::finishInitialize(std::optional<ApiException> failure) {
  initializing_ = false;
  const auto waiters = std::exchange(initializeWaiters_, {});
  for (const auto& [context, done] : waiters) {
    if (context) done(failure ? ApiResult<void>::failure(*failure) : ApiResult<void>::success());
  }
}

// Goes past refuse because initialize depends on it while initialized_ is still false. Only the
// status counts: a 200 with an unreadable body is healthy, and a missing status compares unequal
// to 200.
void HttpApiService::healthCheck(QObject* context, std::function<void(bool)> done) {
  send("GET", QStringLiteral("/health"), std::nullopt, 20s, context,
       [done = std::move(done)](const Exchange& exchange) { done(exchange.status == 200); });
}

void HttpApiService::login(const QString& username, const BackendPassword& password, QObject* context,
                           ApiDone<UserInfo> done) {
  const Failures failures{1001, QStringLiteral("Login request timeout"), QStringLiteral("Login failed: ")};
  if (refuse(failures, true, context, done)) return;
  const QJsonObject body{{QStringLiteral("username"), username}, {QStringLiteral("password"), password.encrypted()}};
  call<UserInfo>(
      "POST", QStringLiteral("/login"), jsonText(body), 10s, failures, context,
      [this](const QJsonObject& answer) {
        const QJsonValue data = answer.value(QStringLiteral("data"));
        // Missing and null data get an "invalid_response" of their own without the prefix; data of
        // another wrong type takes the prefixed path below.
        if (data.isUndefined() || data.isNull()) {
          throw ApiException(1001, QStringLiteral("invalid_response"),
                             QStringLiteral("Invalid login response: missing data field"));
        }
        if (!data.isObject()) throw std::runtime_error("the answer's data is not an object");
        // The whole answer is kept, not just its data, and it stays available after dispose.
        lastLoginResponse_ = answer;
        return UserInfo::fromJson(data.toObject());
      },
      std::move(done));
}

void HttpApiService::connect(const QString& serverId, const QString& username, const BackendPassword& password,
                             QObject* context, ApiDone<std::optional<QJsonObject>> done) {
  const Failures failures{1004, QStringLiteral("Connection request timeout"), QStringLiteral("Connection failed: ")};
  if (refuse(failures, true, context, done)) return;
  const QJsonObject body{{QStringLiteral("server_id"), serverId},
                         {QStringLiteral("username"), username},
                         {QStringLiteral("password"), password.encrypted()}};
  call<std::optional<QJsonObject>>(
      "POST", QStringLiteral("/connect"), jsonText(body), 25s, failures, context,
      [](const QJsonObject& answer) -> std::optional<QJsonObject> {
        const QJsonValue data = answer.value(QStringLiteral("data"));
        // Unlike in login, absent data is no error: the connect request has succeeded and the
        // caller receives an empty optional.
        if (!data.isObject()) return std::nullopt;
        return data.toObject();
      },
      std::move(done));
}

void HttpApiService::disconnect(QObject* context, ApiDone<void> done) {
  const Failures failures{1005, QStringLiteral("Disconnect request timeout"), QStringLiteral("Disconnect failed: ")};
  if (refuse(failures, false, context, done)) return;
  call<void>("POST", QStringLiteral("/disconnect"), std::nullopt, 10s, failures, context,
             [](const QJsonObject&) { return std::monostate{}; }, std::move(done));
}

// Bypasses call because its callback takes a plain status and has no way to receive a failure.
void HttpApiService::getConnectionStatus(QObject* context, std::function<void(ConnectionStatus)> done) {
  if (!initialized_) {
    QMetaObject::invokeMethod(
        context, [done = std::move(done)] { done(ConnectionStatus::Disconnected); }, Qt::QueuedConnection);
    return;
  }
  send("GET", QStringLiteral("/status"), std::nullopt, 10s, context, [done = std::move(done)](const Exchange& exchange) {
    // This value stands for a time-out, a missing status and an ApiException from the answer
    // alike, so callers can't tell an unreachable backend from a closed connection.
    ConnectionStatus status = ConnectionStatus::Disconnected;
    if (exchange.status) {
      try {
        const QJsonObject data =
            ApiResponse::handle(*exchange.status, exchange.body).value(QStringLiteral("data")).toObject();
        // Lower-cased before the lookup, so "CONNECTED" and "connected" are the same name. Data
        // that is not an object, or a status that is not a string, yields an empty name instead of
        // an exception.
        const QString name = data.value(QStringLiteral("status")).toString().toLower();
        status = connectionStatusFromName(name).value_or(ConnectionStatus::Disconnected);
      } catch (const ApiException&) {
      }
    }
    done(status);
  });
}

void HttpApiService::getServers(QObject* context, ApiDone<QList<Server>> done) {
  const Failures failures{1003, QStringLiteral("Get servers request timeout"), QStringLiteral("Get servers failed: ")};
  if (refuse(failures, false, context, done)) return;
  call<QList<Server>>(
      "GET", QStringLiteral("/servers"), std::nullopt, 10s, failures, context,
      [](const QJsonObject& answer) {
        const QJsonValue data = answer.value(QStringLiteral("data"));
        if (data.isUndefined() || data.isNull()) {
          throw ApiException(1003, QStringLiteral("invalid_response"),
                             QStringLiteral("Invalid servers response: missing data field"));
        }
        if (!data.isArray()) throw std::runtime_error("the answer's data is not a list");
        QList<Server> servers;
        // An element that is not an object reaches Server::fromJson as an empty object rather than
        // being skipped. An exception for one element would fail the whole list.
        for (const QJsonValue& element : data.toArray()) servers.append(Server::fromJson(element.toObject()));
        return servers;
      },
      std::move(done));
}

void HttpApiService::pingServers(QObject* context, ApiDone<void> done) {
  // disconnect uses code 1005 too, so only the text tells the two operations apart.
  const Failures failures{1005, QStringLiteral("Ping servers request timeout"), QStringLiteral("Ping servers failed: ")};
  if (refuse(failures, false, context, done)) return;
  call<void>("POST", QStringLiteral("/servers/ping"), QByteArray("{}"), 20s, failures, context,
             [](const QJsonObject&) { return std::monostate{}; }, std::move(done));
}

void HttpApiService::updateRoutingSettings(const RoutingSettings& settings, QObject* context, ApiDone<void> done) {
  const Failures failures{1009, QStringLiteral("Update routing settings timeout"),
                          QStringLiteral("Update routing settings failed: ")};
  if (refuse(failures, false, context, done)) return;
  const QJsonObject body{{QStringLiteral("mode"), routingModeName(settings.mode)},
                         {QStringLiteral("custom_routes"), settings.customRoutes}};
  call<void>("POST", QStringLiteral("/settings/routing"), jsonText(body), 10s, failures, context,
             [](const QJsonObject&) { return std::monostate{}; }, std::move(done));
}

// Stays apart from call because a reload is judged by data.success inside the answer, not by the
// status alone, and has its own code for a time-out.
void HttpApiService::postReload(const QString& path, const QJsonObject& body, ReloadTexts texts, QObject* context,
                                ApiDone<void> done) {
  // The body carries the device UUID, the key material of the configuration files.
  const Failures failures{7002, texts.timeout, texts.refused};
  if (refuse(failures, true, context, done)) return;
  send("POST", path, jsonText(body), 10s, context,
       [texts = std::move(texts), done = std::move(done)](const Exchange& exchange) {
         const auto failure = [](const QString& type, const QString& message) {
           return ApiResult<void>::failure(ApiException(7002, type, message));
         };
         if (exchange.timedOut) {
           return done(ApiResult<void>::failure(ApiException(7006, QStringLiteral("timeout"), texts.timeout)));
         }
         if (!exchange.status) {
           return done(failure(QStringLiteral("unknown"), QStringLiteral("HTTP API call failed: ") + exchange.networkError));
         }
         const QString body = QString::fromUtf8(exchange.body.value_or(QByteArray()));
         // Other 2xx statuses fail as well. A 503 with body "busy" reads "HTTP API call failed
         // with status 503: busy", or "HTTP API call failed: 503 - busy" with statusWithDash.
         if (*exchange.status != 200) {
           const QString status = QString::number(*exchange.status);
           return done(failure(QStringLiteral("reload_failed"),
                               texts.statusWithDash
                                   ? QStringLiteral("HTTP API call failed: ") + status + QStringLiteral(" - ") + body
                                   : QStringLiteral("HTTP API call failed with status ") + status + QStringLiteral(": ") + body));
         }
         // A body that is missing or not a JSON object ends as empty data, which has no success
         // field and so becomes a failure with "unknown error".
         const std::optional<QJsonObject> answer = exchange.body ? ApiResponse::parseObject(*exchange.body) : std::nullopt;
         const QJsonObject data = answer.value_or(QJsonObject()).value(QStringLiteral("data")).toObject();
         // Compared as a JSON value, so only the boolean true counts; the number 1 or the string
         // "true" is a failure.
         if (data.value(QStringLiteral("success")) == QJsonValue(true)) return done(ApiResult<void>::success());
         const QJsonValue message = data.value(QStringLiteral("message"));
         done(failure(QStringLiteral("reload_failed"),
                      texts.refused + (message.isString() && !message.toString().isEmpty() ? message.toString()
                                                                                            : QStringLiteral("unknown error"))));
       });
}

void HttpApiService::reloadConfig(const ConfigReloadRequest& request, QObject* context, ApiDone<void> done) {
  const QString& type = request.serviceType;
  const QJsonObject body{{QStringLiteral("domain"), request.domain},
                         {QStringLiteral("version"), request.version},
                         {QStringLiteral("file_path"), request.filePath},
                         {QStringLiteral("device_uuid"), request.deviceUuid},
                         {QStringLiteral("service_type"), type}};
  // Only "ipfilter" has its own path. Every other type, an unknown one included, goes to the
  // server list path, where service_type in the body tells them apart.
  const QString path = type == QLatin1String("ipfilter") ? QStringLiteral("/ipfilter/reload")
                                                         : QStringLiteral("/serverlist/reload");
  postReload(path, body,
             {QStringLiteral("HTTP API ") + type + QStringLiteral(" reload failed: "),
              QStringLiteral("HTTP API ") + type + QStringLiteral(" reload timeout"), false},
             context, std::move(done));
}

// Shares the path of an IP-filter reload; clear_cache and the blank version and file path mark it
// as a removal.
void HttpApiService::clearIpFilter(const QString& domain, const QString& deviceUuid, QObject* context,
                                   ApiDone<void> done) {
  const QJsonObject body{{QStringLiteral("domain"), domain},
                         {QStringLiteral("version"), QString()},
                         {QStringLiteral("file_path"), QString()},
                         {QStringLiteral("device_uuid"), deviceUuid},
                         {QStringLiteral("service_type"), QStringLiteral("ipfilter")},
                         {QStringLiteral("clear_cache"), true}};
  postReload(QStringLiteral("/ipfilter/reload"), body,
             {QStringLiteral("HTTP API empty IP filter reload failed: "),
              QStringLiteral("HTTP API empty IP filter reload timeout"), true},
             context, std::move(done));
}

// Skips refuse, so it is sent even when the service was not initialised. `context` must live until
// the exchange ends, at most about 5 s, because dispose runs in the same callback as `done`.
// dispose comes first, so `done` already finds the service uninitialised.
void HttpApiService::shutdown(QObject* context, std::function<void()> done) {
  send("POST", QStringLiteral("/shutdown"), std::nullopt, 5s, context, [this, done = std::move(done)](const Exchange&) {
    dispose();
    if (done) done();
  });
}

// Leaves pending_ alone, so running requests still report back. The new generation makes a health
// check under way end as a failure instead of reopening the channel.
void HttpApiService::dispose() {
  ++generation_;
  clock_.stopTimer(heartbeatTimer_);
  clock_.stopTimer(reconnectTimer_);
  heartbeatTimer_ = reconnectTimer_ = 0;
  closeEventChannel();
  initialized_ = false;
}

// Builds a new socket for every attempt, after closing the old one, so at most one is attached to
// this service. The handlers are connected before open, so that no early signal is missed.
void HttpApiService::openEventChannel() {
  closeEventChannel();
  auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  socket_ = socket;
  socket->setProxy(QNetworkProxy::NoProxy);
  socket->setMaxAllowedIncomingFrameSize(kMaxEventMessage);
  socket->setMaxAllowedIncomingMessageSize(kMaxEventMessage);
  QObject::connect(socket, &QWebSocket::connected, this, [this] { eventChannelConnected_ = true; });
  QObject::connect(socket, &QWebSocket::textMessageReceived, this, &HttpApiService::onEventText);
  QObject::connect(socket, &QWebSocket::disconnected, this, &HttpApiService::eventChannelLost);
  // Qt 6.4 still calls it error(); errorOccurred comes with 6.5.
  QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket](QAbstractSocket::SocketError) {
    const QString error = socket->errorString();
    eventChannelConnected_ = false;
    // A slot may dispose the service here; the timer armed on the next line then finds
    // initialized_ false and does nothing.
    Q_EMIT eventStreamError(error);
    scheduleReconnect();
  });
  // Beats start before the connection stands; until connected sets the flag they send nothing.
  startHeartbeat();
  socket->open(endpoints_.events);
}

void HttpApiService::closeEventChannel() {
  eventChannelConnected_ = false;
  if (socket_ == nullptr) return;
  // Signals are cut before abort, which would otherwise report a disconnect and schedule a
  // reconnect for a deliberate close. deleteLater is needed because this can run inside one of the
  // socket's own handlers.
  QObject::disconnect(socket_, nullptr, this, nullptr);
  socket_->abort();
  socket_->deleteLater();
  socket_ = nullptr;
}

void HttpApiService::onEventText(const QString& text) {
  if (const std::optional<QJsonObject> event = ApiResponse::parseObject(text.toUtf8())) Q_EMIT eventReceived(*event);
}

// Reached only for closes that closeEventChannel did not cause, since that detaches the socket
// first.
void HttpApiService::eventChannelLost() {
  eventChannelConnected_ = false;
  scheduleReconnect();
}

void HttpApiService::startHeartbeat() {
  clock_.stopTimer(heartbeatTimer_);
  heartbeatTimer_ = clock_.startTimer(kHeartbeatInterval, [this] { heartbeat(); });
}

void HttpApiService::heartbeat() {
  // Re-armed first, so the beat goes on while the channel is down and needs no restart later.
  startHeartbeat();
  if (!eventChannelConnected_ || socket_ == nullptr) return;
  const QString ping = QStringLiteral("{\"type\":\"ping\"}");
  // The ping is 15 bytes long; any smaller count means the socket did not take it whole, and the
  // channel is then treated as lost without waiting for a signal.
  if (socket_->sendTextMessage(ping) != ping.toUtf8().size()) {
    eventChannelConnected_ = false;
    scheduleReconnect();
  }
}

// Restarting the single timer merges signals that come together: an error at 0 s and a disconnect
// at 0.1 s lead to one attempt at 3.1 s. A failed attempt raises an error again, which repeats the
// cycle.
void HttpApiService::scheduleReconnect() {
  clock_.stopTimer(reconnectTimer_);
  reconnectTimer_ = clock_.startTimer(kReconnectDelay, [this] {
    reconnectTimer_ = 0;
    // Both conditions are checked when the timer fires, because the service may have been disposed
    // or the channel connected during the delay.
    if (initialized_ && !eventChannelConnected_) openEventChannel();
  });
}

}  // namespace zelvane::client
