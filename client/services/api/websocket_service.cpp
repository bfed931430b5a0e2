/*
 * Turns each JSON event of the transport into log lines, notices and typed signals, then passes
 * the raw object on. relay() is the way in: it hands an event with a name to dispatch(), which
 * picks the handler by that name. The service's own events leave through publish(), which emits
 * the raw signal directly and bypasses dispatch(), so they set off no handler here. Between events
 * the service remembers the last status it took note of, so that a repeated status gives no second
 * notice, and whether the transport was connected or is connecting.
 */
#include "services/api/websocket_service.h"

#include <exception>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace zelvane::client {

namespace {

const QString kModule = QStringLiteral("WebSocket");

qint64 nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

// The fallback stands in for a missing key or a value that is not a string. A string that is
// present but empty is returned as it is, so "type": "" stays empty and does not become "unknown".
QString textOf(const QJsonObject& object, const QString& key, const QString& fallback = {}) {
  const QJsonValue value = object.value(key);
  return value.isString() ? value.toString() : fallback;
}

// Fractions are cut off, so 2.9 gives 2. A missing key gives 0, and so does a number sent in
// quotes such as "12".
qint64 integerOf(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  return value.isDouble() ? static_cast<qint64>(value.toDouble()) : 0;
}

// An element that is not an object reaches Server::fromJson as an empty object instead of being
// skipped, so the result keeps the length and order of the list.
QList<Server> serversOf(const QJsonArray& list) {
  QList<Server> servers;
  servers.reserve(list.size());
  for (const QJsonValue& element : list) servers.append(Server::fromJson(element.toObject()));
  return servers;
}

}  // namespace

WebSocketService::WebSocketService(HttpApiService& transport, NotificationService& notifications, Log& log,
                                   StatusTextSource statusText, ReconnectHandler* reconnect, QObject* parent)
    : QObject(parent),
      transport_(transport),
      notifications_(notifications),
      log_(log),
      statusText_(std::move(statusText)),
      reconnect_(reconnect) {
  // Qualified because this class has a connect() of its own, which hides the one of QObject. With
  // `this` as receiver both connections end when the service is destroyed.
  QObject::connect(&transport_, &HttpApiService::eventReceived, this, &WebSocketService::relay);
  QObject::connect(&transport_, &HttpApiService::eventStreamError, this, [this](const QString& error) {
    log_.error(kModule, QStringLiteral("Platform event stream error: ") + error);
    Q_EMIT eventStreamError(error);
  });
}

// With a connection already up or under way, the transport is left alone and `done` is queued, so
// it does not run inside this call. A caller turned away while another call is connecting gets
// false and hears nothing of how that call ends. Once the transport is no longer initialised,
// isConnected() is false and a new call initialises it again.
void WebSocketService::connect(QObject* context, std::function<void(bool)> done) {
  if (isConnected() || connecting_) {
    // The answer is fixed now, not when the queued call runs: a connection that comes up in
    // between is still reported as false.
    QMetaObject::invokeMethod(
        context, [done = std::move(done), connected = isConnected()] { done(connected); }, Qt::QueuedConnection);
    return;
  }
  // Set before initialize(): if the answer came inside that call, setting the flag afterwards
  // would leave it on and block each later attempt.
  connecting_ = true;
  QPointer<QObject> caller(context);
  // The transport gets the service as context, not the caller, so the flags are updated and the
  // event is published even when the caller is gone by then; only `done` is skipped.
  transport_.initialize(this, [this, caller, done = std::move(done)](const ApiResult<void>& result) {
    // Cleared on success and failure alike, and before `done`, so that a caller told of a failure
    // can try again from within its callback.
    connecting_ = false;
    if (result.ok()) {
      connected_ = true;
      publish(QStringLiteral("websocket_connected"), {{QStringLiteral("timestamp"), nowSeconds()}});
    } else {
      log_.error(kModule, QStringLiteral("Platform service connection failed: ") + result.error().message());
    }
    if (caller) done(result.ok());
  });
}

void WebSocketService::notifyUserLoggedIn() { log_.info(kModule, QStringLiteral("User authentication status updated")); }

// An event whose "event" field is missing or not a string skips the handlers but still goes out
// raw.
void WebSocketService::relay(const QJsonObject& event) {
  const QJsonValue name = event.value(QStringLiteral("event"));
  if (name.isString()) {
    if (name.toString() == u"heartbeat") return;
    // An exception ends the handling of this event only. Whatever its handler had not reached yet
    // is skipped, while the raw event is still emitted below.
    try {
      dispatch(name.toString(), event.value(QStringLiteral("data")));
    } catch (const std::exception& error) {
      log_.error(kModule, QStringLiteral("Platform event processing error: ") + QString::fromUtf8(error.what()));
    }
  }
  Q_EMIT eventReceived(event);
}

void WebSocketService::publish(const QString& name, const QJsonObject& data) {
  Q_EMIT eventReceived(QJsonObject{{QStringLiteral("event"), name}, {QStringLiteral("data"), data}});
}

// `object` is empty when the data is not an object. Handlers therefore get the raw `data` as well
// and decide for themselves what a wrong shape means.
void WebSocketService::dispatch(const QString& name, const QJsonValue& data) {
  const QJsonObject object = data.toObject();
  if (name == u"status") {
    onStatus(data);
  } else if (name == u"error") {
    log_.error(kModule, QStringLiteral("Processing error event: ") + textOf(object, QStringLiteral("message")));
    onError(data);
  } else if (name == u"notification") {
    onNotification(data);
  } else if (name == u"ping_results") {
    onPingResults(data);
  } else if (name == u"conn_server") {
    onConnServer(data);
  } else if (name == u"shutdown_initiated") {
    log_.info(kModule, QStringLiteral("Backend shutdown initiated"));
    Q_EMIT shutdownInitiated();
  } else if (name == u"shutdown_complete") {
    log_.info(kModule, QStringLiteral("Backend shutdown completed"));
    Q_EMIT shutdownCompleted();
  } else if (name == u"reconnect_required") {
    onReconnectRequired(data);
  } else if (name == u"ping_start") {
    Q_EMIT pingStarted();
  } else if (name == u"ping_complete") {
    Q_EMIT pingCompleted();
  } else if (name == u"servers") {
    onServers(data);
  } else if (name == u"interface_info") {
    // Data that is not an object is dropped without a log line, as for "traffic" below; the
    // current time goes along with the parsed fields.
    if (data.isObject()) Q_EMIT interfaceInfoReceived(InterfaceInfo::fromJson(object, nowSeconds()));
  } else if (name == u"traffic") {
    if (data.isObject()) Q_EMIT trafficReceived(TrafficStats::fromJson(object, nowSeconds()));
  } else {
    log_.warning(kModule, QStringLiteral("Received unknown event type: ") + name);
  }
}

// A missing or unknown status name counts as Disconnected. Log line and notice come only when the
// status changes, the signal each time: connecting, connected, connected from a fresh start gives
// two notices and three signals.
void WebSocketService::onStatus(const QJsonValue& data) {
  const QJsonObject object = data.toObject();
  const ConnectionStatus status =
      connectionStatusFromName(textOf(object, QStringLiteral("status"))).value_or(ConnectionStatus::Disconnected);
  const QString message = textOf(object, QStringLiteral("message"));
  if (status != lastNotifiedStatus_) {
    // The backend's first word to a new client after a "connecting" notice: nothing to tell.
    const bool initialPush = lastNotifiedStatus_ == ConnectionStatus::Connecting &&
                             status == ConnectionStatus::Disconnected &&
                             (message == u"disconnected" || message == u"Disconnected");
    // Updated even when the notice is held back, so a second "disconnected" right after it is no
    // change and stays quiet too.
    lastNotifiedStatus_ = status;
    if (!initialPush) {
      logStatusChange(status, message);
      notifications_.showStatusNotification(status, statusText(status));
    }
  }
  Q_EMIT statusReceived(status, message, object);
}

// Asks for server name and language on each call, so a switch in the UI shows in the next notice.
// Connecting with a server named "A" gives "Connecting to A...", without a name "Connecting...".
// The error and disconnect texts leave the name out.
QString WebSocketService::statusText(ConnectionStatus status) const {
  const QString server = statusText_.currentServerName ? statusText_.currentServerName() : QString();
  const bool english = !statusText_.languageIsEnglish || statusText_.languageIsEnglish();
  switch (status) {
    case ConnectionStatus::Connected:
      if (server.isEmpty()) return english ? QStringLiteral("Connected") : QStringLiteral("已连接");
      return (english ? QStringLiteral("Connected to ") : QStringLiteral("已连接到 ")) + server;
    case ConnectionStatus::Connecting:
      if (server.isEmpty()) return english ? QStringLiteral("Connecting...") : QStringLiteral("正在连接...");
      return (english ? QStringLiteral("Connecting to ") : QStringLiteral("正在连接到 ")) + server + QStringLiteral("...");
    case ConnectionStatus::Disconnecting:
      return english ? QStringLiteral("Disconnecting...") : QStringLiteral("正在断开连接...");
    case ConnectionStatus::Error:
      return english ? QStringLiteral("Connection failed") : QStringLiteral("连接失败");
    case ConnectionStatus::Disconnected:
      break;
  }
  return english ? QStringLiteral("Disconnected") : QStringLiteral("已断开连接");
}

void WebSocketService::logStatusChange(ConnectionStatus status, const QString& message) {
  const QString module = QStringLiteral("Connection");
  if (status == ConnectionStatus::Error) {
    log_.error(module, QStringLiteral("Connection error: ") + message);
  } else {
    // Both values go into one arg() call, which replaces the markers in a single pass. With
    // chained calls a "%2" inside the first text would be taken for a marker.
    log_.info(module, QStringLiteral("Status changed to %1: %2").arg(connectionStatusName(status), message));
  }
}

// A missing code becomes 0 and a missing type "unknown". Data that is not an object leaves only
// the line dispatch() has already logged.
void WebSocketService::onError(const QJsonValue& data) {
  if (!data.isObject()) return;
  const QJsonObject object = data.toObject();
  const QString message = textOf(object, QStringLiteral("message"));
  const int code = static_cast<int>(integerOf(object, QStringLiteral("code")));
  const QString type = textOf(object, QStringLiteral("type"), QStringLiteral("unknown"));
  log_.error(kModule, QStringLiteral("Error notification [%1] %2: %3").arg(QString::number(code), type, message));
  notifications_.showErrorNotification(message, code, type);
  Q_EMIT backendErrorReceived(code, type, message);
}

// The level is compared in lower case, so "Error" counts as "error". An unfamiliar level is shown
// as an info notice, but the signal carries the level's own name.
void WebSocketService::onNotification(const QJsonValue& data) {
  const QJsonObject object = data.toObject();
  const QString level = textOf(object, QStringLiteral("level"), QStringLiteral("info")).toLower();
  const QString message = textOf(object, QStringLiteral("message"));
  if (level == u"error") log_.error(kModule, QStringLiteral("Notification: ") + message);
  if (level == u"warning") log_.warning(kModule, QStringLiteral("Notification: ") + message);
  if (!data.isObject()) return;
  // The notification service logs each notice itself, under "Notification".
  if (level == u"error") {
    notifications_.showErrorNotification(message, 0, QStringLiteral("notification"));
  } else if (level == u"warning") {
    notifications_.showWarningNotification(message);
  } else if (level == u"success") {
    notifications_.showSuccessNotification(message);
  } else {
    notifications_.showInfoNotification(message);
  }
  Q_EMIT backendNotificationReceived(level, message);
}

void WebSocketService::onConnServer(const QJsonValue& data) {
  const QJsonValue server = data.toObject().value(QStringLiteral("server"));
  if (!server.isObject()) return;
  const Server current = Server::fromJson(server.toObject());
  const qint64 timestamp = integerOf(data.toObject(), QStringLiteral("timestamp"));
  // Raw listeners get "conn_server" twice: first this one, with the server rebuilt from its parsed
  // form, then the original from relay(). Sending it through relay() instead would bring it back
  // here without end.
  publish(QStringLiteral("conn_server"),
          {{QStringLiteral("server"), current.toJson()}, {QStringLiteral("timestamp"), timestamp}});
  Q_EMIT connectedServerReceived(current, timestamp);
}

// An empty list is still emitted, so listeners can clear theirs. Data in neither of the two shapes
// emits nothing.
void WebSocketService::onServers(const QJsonValue& data) {
  if (data.isArray()) {
    Q_EMIT serversReceived(serversOf(data.toArray()));
  } else if (data.toObject().value(QStringLiteral("servers")).isArray()) {
    Q_EMIT serversReceived(serversOf(data.toObject().value(QStringLiteral("servers")).toArray()));
  }
}

void WebSocketService::onPingResults(const QJsonValue& data) {
  if (!data.isObject()) {
    // An array needs a QJsonDocument to become readable text, since a list turned into a QVariant
    // gives an empty string; plain values convert directly.
    const QString text = data.isArray() ? QString::fromUtf8(QJsonDocument(data.toArray()).toJson(QJsonDocument::Compact))
                                        : data.toVariant().toString();
    log_.warning(kModule, QStringLiteral("Ping results event has invalid data: ") + text);
    return;
  }
  const QJsonValue servers = data.toObject().value(QStringLiteral("servers"));
  if (!servers.isArray()) {
    log_.warning(kModule, QStringLiteral("Ping results event missing servers data"));
    return;
  }
  Q_EMIT pingResultsReceived(serversOf(servers.toArray()));
}

// Raw listeners see "reconnect_process_started" before the "reconnect_required" that caused it,
// because relay() emits the original only after this method returns. The outcome follows later as
// completed or failed.
void WebSocketService::onReconnectRequired(const QJsonValue& data) {
  if (!data.isObject()) {
    log_.warning(kModule, QStringLiteral("Invalid reconnect required event data"));
    return;
  }
  const QJsonObject object = data.toObject();
  const QString reason = textOf(object, QStringLiteral("reason"), QStringLiteral("unknown"));
  const QString message = textOf(object, QStringLiteral("message"), QStringLiteral("No details provided"));
  const qint64 timestamp = integerOf(object, QStringLiteral("timestamp"));
  log_.info(kModule, QStringLiteral("Reconnect required: reason=%1, message=%2, time=%3")
                         .arg(reason, message, QDateTime::fromSecsSinceEpoch(timestamp).toString(Qt::ISODate)));
  // The reason decides only what is logged. Each one, unknown ones included, goes on to the
  // reconnection below.
  if (reason == u"network_interface_change") {
    log_.warning(kModule, QStringLiteral("Network interface configuration changed - connection may be unstable"));
  } else if (reason == u"heartbeat_timeout") {
    log_.error(kModule, QStringLiteral("Heartbeat timeout detected - server communication lost"));
  } else if (reason == u"connection_lost") {
    log_.error(kModule, QStringLiteral("Connection lost - network connectivity issues"));
  } else if (reason != u"screen_lock_recovery") {
    log_.warning(kModule, QStringLiteral("Unknown reconnect reason: ") + reason);
  }
  Q_EMIT reconnectRequired(reason, message, timestamp);

  log_.info(kModule, QStringLiteral("Starting reconnection: reason=%1, message=%2").arg(reason, message));
  const QJsonObject about{{QStringLiteral("reason"), reason}, {QStringLiteral("message"), message}};
  // Holds its own copy of the reason and message, as it is used after this method has returned.
  // "timestamp" is the time of each call, not the one in the backend's event.
  auto with = [about](std::initializer_list<std::pair<QString, QJsonValue>> more) {
    QJsonObject data = about;
    for (const auto& [key, value] : more) data.insert(key, value);
    data.insert(QStringLiteral("timestamp"), nowSeconds());
    return data;
  };
  publish(QStringLiteral("reconnect_process_started"), with({}));

  // Uses `this` unchecked, so each caller must make sure the service still exists: the queued call
  // below is dropped with its context, and the handler's answer tests `self` first.
  auto failed = [this, with](const QString& error) {
    log_.error(kModule, QStringLiteral("Error during reconnection process: ") + error);
    publish(QStringLiteral("reconnect_process_failed"), with({{QStringLiteral("error"), error}}));
  };
  if (reconnect_ == nullptr) {
    // From the event loop, as a handler's answer comes: after the event itself is republished.
    QMetaObject::invokeMethod(
        this, [failed] { failed(QStringLiteral("No reconnect handler")); }, Qt::QueuedConnection);
    return;
  }
  // The handler may answer after the service is destroyed; the pointer is null by then and the
  // answer is ignored.
  QPointer<WebSocketService> self(this);
  reconnect_->handleReconnectRequired(reason, message, [self, with, failed](bool success, const QString& error) {
    if (!self) return;
    if (!success) {
      failed(error.isEmpty() ? QStringLiteral("ReconnectService failed to reconnect") : error);
      return;
    }
    self->log_.info(kModule, QStringLiteral("Reconnection completed successfully"));
    self->publish(QStringLiteral("reconnect_process_completed"), with({{QStringLiteral("success"), true}}));
  });
}

}  // namespace zelvane::client
