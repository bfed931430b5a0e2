/*
 * Puts on-demand initialization in front of the HTTP transport. The operations from login to
 * clearIpFilter go through whenInitialized, which runs them directly once initialized_ is set and
 * otherwise initializes first. A failed start reaches the caller as an ApiResult failure that
 * begins with the operation's own prefix. dispose() clears the flag, so the next such operation
 * initializes again.
 */
#include "services/api/api_service.h"

#include <QPointer>

namespace zelvane::client {

namespace {
const QString kModule = QStringLiteral("ApiService");
}  // namespace

ApiService::ApiService(HttpApiService& transport, Log& log, QObject* parent)
    : QObject(parent), transport_(transport), log_(log) {}

// A failure is logged and leaves initialized_ false, so a later call tries again.
void ApiService::initialize(QObject* context, std::function<void(bool)> done) {
  if (initialized_) {
    // Queued rather than called directly, so `done` runs from the event loop here too and not
    // inside this call; Qt drops it if the context is destroyed first.
    QMetaObject::invokeMethod(context, [done = std::move(done)] { done(true); }, Qt::QueuedConnection);
    return;
  }
  QPointer<QObject> caller(context);
  // The service itself is the context, so the outcome is recorded even when the caller has gone;
  // only the callback depends on `caller`.
  transport_.initialize(this, [this, caller, done = std::move(done)](const ApiResult<void>& result) {
    if (result.ok()) {
      initialized_ = true;
    } else {
      log_.error(kModule, QStringLiteral("Failed to initialize platform API service: ") + result.error().message());
    }
    if (caller) done(result.ok());
  });
}

// Before initialization there is nothing to check yet, so the result of initializing serves as the
// answer.
void ApiService::healthCheck(QObject* context, std::function<void(bool)> done) {
  if (initialized_) {
    transport_.healthCheck(context, std::move(done));
  } else {
    initialize(context, std::move(done));
  }
}

// Runs `operation` with `done` as its continuation, after initializing if needed. The operation
// receives `done` as an argument, so it decides when the result is delivered.
template <typename T>
void ApiService::whenInitialized(const QString& prefix, QObject* context, ApiDone<T> done,
                                 std::function<void(ApiDone<T>)> operation) {
  if (initialized_) {
    operation(std::move(done));
    return;
  }
  QPointer<QObject> caller(context);
  initialize(this, [caller, prefix, done = std::move(done), operation = std::move(operation)](bool ready) {
    // The caller may be destroyed while initialization is under way; then the operation is not
    // started and `done` is not called.
    if (!caller) return;
    if (ready) {
      operation(done);
    } else {
      // The cause is only in the log; the caller gets code 1 and a general text, for login "Login
      // failed: Failed to initialize API service".
      done(ApiResult<T>::failure(
          ApiException(1, QStringLiteral("unknown"), prefix + QStringLiteral("Failed to initialize API service"))));
    }
  });
}

void ApiService::login(const QString& username, const BackendPassword& password, QObject* context,
                       ApiDone<UserInfo> done) {
  // Captures by copy, because the operation may start after this method has returned and its
  // reference arguments are gone. The operations below do the same.
  whenInitialized<UserInfo>(QStringLiteral("Login failed: "), context, std::move(done),
                            [=, this](ApiDone<UserInfo> next) { transport_.login(username, password, context, next); });
}

void ApiService::connect(const QString& serverId, const QString& username, const BackendPassword& password,
                         QObject* context, ApiDone<std::optional<QJsonObject>> done) {
  whenInitialized<std::optional<QJsonObject>>(
      QStringLiteral("Connection failed: "), context, std::move(done),
      [=, this](ApiDone<std::optional<QJsonObject>> next) {
        transport_.connect(serverId, username, password, context, next);
      });
}

void ApiService::disconnect(QObject* context, ApiDone<void> done) {
  whenInitialized<void>(QStringLiteral("Disconnect failed: "), context, std::move(done),
                        [=, this](ApiDone<void> next) { transport_.disconnect(context, next); });
}

void ApiService::getStatus(QObject* context, ApiDone<ConnectionStatus> done) {
  whenInitialized<ConnectionStatus>(QStringLiteral("Get status failed: "), context, std::move(done),
                                    [=, this](ApiDone<ConnectionStatus> next) {
                                      // The transport reports a plain status with no error, so it
                                      // is wrapped as a success; a failure here can only come from
                                      // initialization.
                                      transport_.getConnectionStatus(context, [next](ConnectionStatus status) {
                                        next(ApiResult<ConnectionStatus>::success(status));
                                      });
                                    });
}

void ApiService::getServers(QObject* context, ApiDone<QList<Server>> done) {
  whenInitialized<QList<Server>>(QStringLiteral("Get server list failed: "), context, std::move(done),
                                 [=, this](ApiDone<QList<Server>> next) { transport_.getServers(context, next); });
}

void ApiService::pingServers(QObject* context, ApiDone<void> done) {
  log_.debug(kModule, QStringLiteral("Starting pingServers operation"));
  whenInitialized<void>(QStringLiteral("Server ping failed: "), context, std::move(done),
                        [=, this](ApiDone<void> next) {
                          log_.debug(kModule, QStringLiteral("Calling platform-specific pingServers method"));
                          // Logs the outcome on the way through and hands the same result on,
                          // failures included.
                          transport_.pingServers(context, [this, next](const ApiResult<void>& result) {
                            if (result.ok()) {
                              log_.debug(kModule,
                                         QStringLiteral("Platform-specific pingServers completed successfully"));
                            } else {
                              log_.error(kModule, QStringLiteral("Platform-specific pingServers failed"),
                                         result.error().toString());
                            }
                            next(result);
                          });
                        });
}

void ApiService::setRoutingSettings(const RoutingSettings& settings, QObject* context, ApiDone<void> done) {
  whenInitialized<void>(QStringLiteral("Set routing mode failed: "), context, std::move(done),
                        [=, this](ApiDone<void> next) { transport_.updateRoutingSettings(settings, context, next); });
}

void ApiService::reloadConfig(const ConfigReloadRequest& request, QObject* context, ApiDone<void> done) {
  // The prefix names the service being reloaded, so a failed start can be told apart by service
  // type.
  whenInitialized<void>(QStringLiteral("HTTP API ") + request.serviceType + QStringLiteral(" reload failed: "), context,
                        std::move(done),
                        [=, this](ApiDone<void> next) { transport_.reloadConfig(request, context, next); });
}

void ApiService::clearIpFilter(const QString& domain, const QString& deviceUuid, QObject* context, ApiDone<void> done) {
  whenInitialized<void>(QStringLiteral("HTTP API empty IP filter reload failed: "), context, std::move(done),
                        [=, this](ApiDone<void> next) { transport_.clearIpFilter(domain, deviceUuid, context, next); });
}

// Reads data.best_server from the transport's last login answer, without a request. No answer, no
// "data" object or a "best_server" that is not an object all give none, since toObject() turns a
// wrong or missing "data" into an empty object.
std::optional<Server> ApiService::getBestServerFromLoginResponse() const {
  const std::optional<QJsonObject>& answer = transport_.lastLoginResponse();
  if (!answer) return std::nullopt;
  const QJsonValue best = answer->value(QStringLiteral("data")).toObject().value(QStringLiteral("best_server"));
  if (!best.isObject()) return std::nullopt;
  return Server::fromJson(best.toObject());
}

// Reports true on both paths. When not initialized it asks nothing of the transport and, as in
// initialize, only queues the callback.
void ApiService::shutdownBackend(QObject* context, std::function<void(bool)> done) {
  if (!initialized_) {
    QMetaObject::invokeMethod(context, [done = std::move(done)] { done(true); }, Qt::QueuedConnection);
    return;
  }
  transport_.shutdown(context, [this, done = std::move(done)] {
    // Disposed before `done` runs, so a callback that starts a new operation finds initialized_
    // false and initializes afresh.
    dispose();
    done(true);
  });
}

void ApiService::dispose() {
  transport_.dispose();
  initialized_ = false;
}

}  // namespace zelvane::client
