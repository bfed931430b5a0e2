// Drives a real zelvane-service through the UI's own API client, as the UI will: prints one JSON
// line per step, for tests/client/e2e/api_link_test.sh to check.
//
//   api_driver session <log dir> <user> <password> <wrong password> <server id> <silent server id>
//   api_driver follow <log dir> <user> <password> <server id>
//   api_driver impostor <log dir> <user> <password>
//
// session: initialize, health, a refused login, a login, a connect, status until connected, a
// disconnect, a connect to a silent gateway, shutdown; then the events seen per typed signal.
// follow: a session, then the events the test provokes: "connected" once up, then the
// "reconnect_required" of a gateway the test silenced, then (the test restarts the backend) the
// first status event of the new backend, with its wall-clock time.
// impostor: a login against whatever listens on the API port (the test's impostor).

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "core/errors/api_exception.h"
#include "driver_script.h"
#include "core/qt_clock.h"
#include "services/api/api_service.h"
#include "services/api/http_api_service.h"
#include "services/api/websocket_service.h"
#include "services/backend/backend_listener_guard.h"
#include "services/log/log_service.h"
#include "services/notification/notification_service.h"
#include "services/platform/linux/sock_diag_listener_owner_check.h"

namespace zelvane::client {
namespace {

using e2e::Failure;
using e2e::Print;
using e2e::Script;

struct Link {
  QtClock clock;
  std::shared_ptr<FileLogService> file;
  LogService log;
  SockDiagListenerOwnerCheck owners;
  BackendListenerGuard guard{log, owners, 56543};
  HttpApiService transport{clock, log, [this] { return !guard.verify(QStringLiteral("ApiService")); }};
  ApiService api{transport, log};
  NotificationService notices{log, NotificationService::MessageForCode()};
  WebSocketService events{transport, notices, log};

  explicit Link(const QString& logFolder)
      : file(std::make_shared<FileLogService>(logFolder)), log(file) {}
};

template <class T>
void Report(const QString& step, const ApiResult<T>& result, QJsonObject extra = {}) {
  if (!result.ok()) return Print(Failure(step, result.error()));
  extra.insert(QStringLiteral("step"), step);
  extra.insert(QStringLiteral("ok"), true);
  Print(extra);
}

}  // namespace
}  // namespace zelvane::client

int main(int argc, char** argv) {
  using namespace zelvane::client;
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 5) return 2;
  const QString mode = args[1];
  Link link(args[2]);
  const QString user = args[3];
  const BackendPassword password = BackendPassword::fromPlain(args[4]);
  QObject context;
  Script script;

  if (mode == QLatin1String("impostor")) {
    script.add([&](auto next) {
      link.api.login(user, password, &context, [next](const ApiResult<UserInfo>& result) {
        Report(QStringLiteral("login"), result);
        next();
      });
    });
    QTimer::singleShot(0, [&] { script.run(); });
    return app.exec();
  }
  if (mode == QLatin1String("follow")) {
    if (args.size() < 6) return 2;
    const QString server = args[5];
    auto phase = std::make_shared<int>(0);  // 0 connecting, 1 up, 2 reconnect seen, 3 backend gone
    QObject::connect(&link.events, &WebSocketService::reconnectRequired, &context,
                     [phase](const QString& reason, const QString&, qint64) {
                       if (*phase != 1) return;
                       *phase = 2;
                       Print({{"step", "reconnect_required"}, {"reason", reason}});
                     });
    QObject::connect(&link.transport, &HttpApiService::eventStreamError, &context, [phase](const QString&) {
      if (*phase == 2) *phase = 3;
    });
    QObject::connect(&link.events, &WebSocketService::statusReceived, &context, [phase] {
      if (*phase != 3) return;
      *phase = 4;
      Print({{"step", "events_back"}, {"at_ms", QDateTime::currentMSecsSinceEpoch()}});
      QCoreApplication::quit();
    });
    link.api.initialize(&context, [&, phase, server](bool) {
      link.api.login(user, password, &context, [&, phase, server](const ApiResult<UserInfo>&) {
        link.api.connect(server, user, password, &context, [phase](const auto& result) {
          *phase = 1;
          Report(QStringLiteral("connected"), result);
        });
      });
    });
    QTimer::singleShot(120000, [] { QCoreApplication::exit(3); });
    return app.exec();
  }
  if (mode != QLatin1String("session") || args.size() < 8) return 2;
  const BackendPassword wrong = BackendPassword::fromPlain(args[5]);
  const QString server = args[6];
  const QString silent = args[7];

  QJsonObject seen;
  const auto count = [&seen](const char* name) { seen[QLatin1String(name)] = seen[QLatin1String(name)].toInt() + 1; };
  QObject::connect(&link.events, &WebSocketService::statusReceived, &context, [&] { count("status"); });
  QObject::connect(&link.events, &WebSocketService::trafficReceived, &context, [&] { count("traffic"); });
  QObject::connect(&link.events, &WebSocketService::serversReceived, &context, [&] { count("servers"); });
  QObject::connect(&link.events, &WebSocketService::pingResultsReceived, &context, [&] { count("ping_results"); });
  QObject::connect(&link.events, &WebSocketService::connectedServerReceived, &context, [&] { count("conn_server"); });

  script.add([&](auto next) {
    link.api.initialize(&context, [next](bool ok) {
      Print({{"step", "initialize"}, {"ok", ok}});
      next();
    });
  });
  script.add([&](auto next) {
    link.api.healthCheck(&context, [next](bool ok) {
      Print({{"step", "health"}, {"ok", ok}});
      next();
    });
  });
  script.add([&](auto next) {
    link.api.login(user, wrong, &context, [next](const ApiResult<UserInfo>& result) {
      Report(QStringLiteral("refused_login"), result);
      next();
    });
  });
  script.add([&](auto next) {
    link.api.login(user, password, &context, [&, next](const ApiResult<UserInfo>& result) {
      const auto best = link.api.getBestServerFromLoginResponse();
      Report(QStringLiteral("login"), result, {{"best_server", best ? best->id : QString()}});
      next();
    });
  });
  script.add([&](auto next) {
    link.api.connect(server, user, password, &context, [next](const auto& result) {
      Report(QStringLiteral("connect"), result);
      next();
    });
  });
  // Status polling, as the connection controller does, until the session is up (or 20 tries).
  // A local of main, taken by reference: it outlives the event loop, and holds no copy of itself.
  std::function<void(int, ConnectionStatus, std::function<void()>)> poll;
  poll = [&](int left, ConnectionStatus wanted, std::function<void()> next) {
    link.api.getStatus(&context, [&, left, wanted, next](const ApiResult<ConnectionStatus>& result) {
      if ((result.ok() && result.value() == wanted) || left == 0) {
        Report(QStringLiteral("status"), result,
               {{"status", result.ok() ? connectionStatusName(result.value()) : QString()}});
        return next();
      }
      QTimer::singleShot(250, &context, [&poll, left, wanted, next] { poll(left - 1, wanted, next); });
    });
  };
  script.add([&](auto next) { poll(20, ConnectionStatus::Connected, next); });
  script.add([&](auto next) { QTimer::singleShot(2500, next); });  // traffic events of the session
  script.add([&](auto next) {
    link.api.disconnect(&context, [next](const ApiResult<void>& result) {
      Report(QStringLiteral("disconnect"), result);
      next();
    });
  });
  script.add([&](auto next) { poll(20, ConnectionStatus::Disconnected, next); });
  script.add([&](auto next) {
    link.api.connect(silent, user, password, &context, [next](const auto& result) {
      Report(QStringLiteral("silent_connect"), result);
      next();
    });
  });
  script.add([&](auto next) {
    link.api.shutdownBackend(&context, [&, next](bool ok) {
      Print({{"step", "shutdown"}, {"ok", ok}});
      seen.insert(QStringLiteral("step"), QStringLiteral("events"));
      Print(seen);
      next();
    });
  });
  QTimer::singleShot(0, [&] { script.run(); });
  return app.exec();
}
