// Drives the UI's session services (domain set-up, login, data, connection controller, reconnect
// procedure, routing settings), wired as the application wires them, against the development
// cloud, the real zelvane-service and zelvane-gateway: one JSON line per step, for
// tests/client/e2e/session_test.sh to check. No window: what a screen would show is read from
// AppState.
//
//   session_driver <home> journey <domain> <user> <password> <address behind the gateway> <gateway control>
//   session_driver <home> timeout <domain> <user> <password> <gateway control>
//   session_driver <home> switch <domain> <user> <password>
//   session_driver <home> routing <domain> <user> <password> [<mode> [<custom routes>]]
//   session_driver <home> bench <domain> <user> <password> <rounds>
//
// <gateway control> is a command line (split at spaces) to which a fault command is appended.
// journey: set-up, login, data, connect, traffic through the tunnel, the gateway silenced until
// the backend asks for a reconnect, the session back, disconnect.
// timeout: set-up, login, a connect the gateway answers 17 s late (after the UI's 15 s); the
// statuses until 25 s later.
// switch: set-up, login, connect, a switch to the other server while connected.
// routing: set-up, login with the login screen's routing step; optionally the user's choice.
// bench: rounds of login → data ready and connect → connected → disconnect, with their times.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>

#include <memory>

#include "core/app_state.h"
#include "core/async_operation_manager.h"
#include "core/errors/error_handler.h"
#include "core/qt_clock.h"
#include "driver_script.h"
#include "driver_services.h"
#include "services/api/websocket_service.h"
#include "services/auth/auth_service.h"
#include "services/connection/connection_manager.h"
#include "services/connection/reconnect_service.h"
#include "services/connection/unified_server_service.h"
#include "services/notification/notification_service.h"
#include "services/routing/routing_settings_model.h"
#include "services/routing/routing_settings_service.h"
#include "services/session/data_manager.h"

namespace zelvane::client {
namespace {

using e2e::Failure;
using e2e::Print;
using e2e::Script;
using namespace std::chrono_literals;

// The UI's services as the registry wires them, over folders of <home>.
struct Ui {
  QtClock clock;
  e2e::CloudServices cloud;
  LogService& log = cloud.log;
  StorageService& storage = cloud.storage;
  ApiService& api = cloud.api;
  ServerListManager& serverLists = cloud.serverLists;
  NotificationService notices{log, NotificationService::MessageForCode()};
  WebSocketService events{cloud.transport, notices, log};
  ErrorHandler errors{log, notices, [] { return QStringLiteral("en"); }};
  AsyncOperationManager operations{clock};
  AppState state{log, clock, [] { return true; }};
  RoutingSettingsService routing{storage, api, serverLists, log};
  RoutingSettingsModel routingModel;
  AuthService auth{api, storage, state, operations, log};
  UnifiedServerService domains{cloud.lookup, serverLists, log};
  ConnectionManager connection{api,   state,  auth, domains, serverLists, operations, errors,
                               clock, log, [] { return true; }};
  ReconnectService reconnect{connection, state, clock, log};
  DataManager data{events, api,   state, storage, errors, operations, clock,
                   log,    routingModel, routing, serverLists};

  explicit Ui(QString home) : cloud(clock, std::move(home)) {
    state.initializeStorage(storage);
    events.setReconnectHandler(&reconnect);
  }
};

// Calls `done(true)` once `test` holds (checked now, at every change of AppState and every 50 ms
// for what other services hold), or `done(false)` after `limit`.
void WaitFor(AppState& state, std::function<bool()> test, std::chrono::milliseconds limit,
             std::function<void(bool)> done) {
  // The state owns the wait, which goes once it has answered: its timers' handlers hold no
  // owner of it, so nothing keeps it alive in a cycle.
  auto* wait = new QObject(&state);
  auto* deadline = new QTimer(wait);
  auto* poll = new QTimer(wait);
  auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
  auto finish = [&state, wait, deadline, poll, answer](bool ok) {
    if (!*answer) return;
    QObject::disconnect(&state, nullptr, wait, nullptr);
    deadline->stop();
    poll->stop();
    auto done = std::move(*answer);
    *answer = nullptr;
    wait->deleteLater();
    QTimer::singleShot(0, [done, ok] { done(ok); });
  };
  if (test()) return finish(true);
  const auto check = [test, finish] {
    if (test()) finish(true);
  };
  QObject::connect(&state, &AppState::changed, wait, check);
  QObject::connect(poll, &QTimer::timeout, wait, check);
  poll->start(50);
  deadline->setSingleShot(true);
  QObject::connect(deadline, &QTimer::timeout, wait, [finish] { finish(false); });
  deadline->start(limit);
}

class Journey {
 public:
  Journey(Ui& ui, QString domain, QString user, QString password)
      : ui_(ui), domain_(std::move(domain)), user_(std::move(user)), password_(std::move(password)) {
    clock_.start();
    QObject::connect(&ui_.state, &AppState::connectionStatusChanged, [this](ConnectionStatus, ConnectionStatus now) {
      statuses_.append(QJsonObject{{"status", connectionStatusName(now)},
                                   {"message", ui_.state.message()},
                                   {"ms", clock_.elapsed()}});
    });
  }

  // The login screen's sequence: the domain set-up; the server list and the IP filter on the
  // backend, the stored IP-filter flag brought in line; the login; the routing choice fitted to
  // the domain and pushed to the backend; then the main screen's data.
  void login(Script& script) {
    script.add([this](auto next) {
      ui_.domains.initializeDomainConfig(domain_, &context_, [this, next](const ApiResult<ServerListResult>& result) {
        if (!result.ok()) return fail("setup", result.error());
        complete_ = result.value().completeDomain;
        serviceType_ = result.value().serviceType;
        QJsonArray names;
        for (const Server& server : result.value().servers) names.append(server.name);
        Print({{"step", "setup"}, {"ok", true}, {"completeDomain", complete_}, {"servers", names}});
        next();
      });
    });
    script.add([this](auto next) {
      loginStarted_ = clock_.elapsed();
      ui_.serverLists.reloadServerListOnBackend(complete_, serviceType_, &context_, [this, next](const ApiResult<void>& result) {
        if (!result.ok()) return fail("serverlist", result.error());
        if (!ui_.serverLists.hasIpFilterSupport(complete_)) return next();
        ui_.serverLists.resetDownloadState(complete_);
        ui_.serverLists.reloadIpFilterOnBackend(complete_, &context_, [this, next](const ApiResult<void>&) {
          ui_.routing.updateIpFilterConfigStatus(complete_, &context_, [next](bool) { next(); });
        });
      });
    });
    script.add([this](auto next) {
      ui_.auth.login(user_, password_, false, complete_, &context_, [this, next](const ApiResult<UserInfo>& result) {
        if (!result.ok()) return fail("login", result.error());
        ui_.routing.updateRoutingSettingsForDomain(
            ui_.routingModel, complete_, &context_, [this, next](const ApiResult<void>& routed) {
              if (!routed.ok()) return fail("routing", routed.error());
              ui_.data.initializeData([this, next] {
                const std::optional<Server> best = ui_.auth.bestServer();
                Print({{"step", "login"},
                       {"ok", true},
                       {"bestServer", best ? best->id : QString()},
                       {"current", ui_.state.currentServer() ? ui_.state.currentServer()->id : QString()},
                       {"servers", static_cast<int>(ui_.data.servers().size())},
                       {"mode", ui_.routingModel.modeName()},
                       {"hasIpFilterConfig", ui_.routingModel.hasIpFilterConfig()},
                       {"dataReadyMs", clock_.elapsed() - loginStarted_}});
                next();
              });
            });
      });
    });
  }

  // Connected as the screens see it: the status, then the connect's own end and the interface.
  void connect(Script& script, const char* step = "connect") {
    script.add([this, step](auto next) {
      const qint64 started = clock_.elapsed();
      ui_.connection.connect([](bool) {});
      WaitFor(ui_.state, [this] { return ui_.state.status() == ConnectionStatus::Connected; }, 40s,
              [this, step, started, next](bool connected) {
                const qint64 connectedMs = clock_.elapsed() - started;
                WaitFor(ui_.state, [this] { return !ui_.connection.isConnecting() && !ui_.state.tunnelIp().isEmpty(); },
                        10s, [this, step, started, connected, connectedMs, next](bool settled) {
                          Print({{"step", step},
                                 {"ok", connected && settled},
                                 {"connectedMs", connectedMs},
                                 {"settledMs", clock_.elapsed() - started},
                                 {"server", ui_.state.currentServer() ? ui_.state.currentServer()->id : QString()},
                                 {"interfaceName", ui_.state.interfaceName()},
                                 {"localIp", ui_.state.localIp()},
                                 {"tunnelIp", ui_.state.tunnelIp()}});
                          next();
                        });
              });
    });
  }

  void disconnect(Script& script) {
    script.add([this](auto next) {
      ui_.connection.disconnect([](bool) {});
      WaitFor(ui_.state, [this] { return ui_.state.status() == ConnectionStatus::Disconnected; }, 20s,
              [next](bool ok) {
                Print({{"step", "disconnect"}, {"ok", ok}});
                next();
              });
    });
  }

  // Waits `duration` and prints every status AppState went through.
  void statuses(Script& script, std::chrono::milliseconds duration) {
    script.add([this, duration](auto next) {
      QTimer::singleShot(duration, [this, next] {
        Print({{"step", "statuses"}, {"ok", true}, {"statuses", statuses_}, {"final", ui_.state.statusName()}});
        next();
      });
    });
  }

  void fail(const QString& step, const ApiException& error) {
    Print(Failure(step, error));
    QCoreApplication::exit(1);
  }

  Ui& ui_;
  QObject context_;
  QElapsedTimer clock_;
  QString domain_;
  QString complete_;
  QString serviceType_;
  QString user_;
  QString password_;
  qint64 loginStarted_ = 0;
  QJsonArray statuses_;
};

// Runs `command` (split at spaces) with `extra` appended; `done` once it ended.
void Run(const QString& command, const QStringList& extra, std::function<void()> done) {
  auto* process = new QProcess;
  QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const QString program = words.takeFirst();
  QObject::connect(process, &QProcess::finished, [process, done] {
    process->deleteLater();
    done();
  });
  process->start(program, words + extra);
}

}  // namespace
}  // namespace zelvane::client

int main(int argc, char** argv) {
  using namespace zelvane::client;
  using namespace std::chrono_literals;
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 6) return 2;
  const QString mode = args[2];
  Ui ui(args[1]);
  Journey journey(ui, args[3], args[4], args[5]);
  Script script;
  journey.login(script);

  if (mode == QLatin1String("journey")) {
    if (args.size() < 8) return 2;
    const QString behind = args[6];
    const QString gatewayControl = args[7];
    journey.connect(script);
    // A transfer through the tunnel: the traffic figures rise.
    script.add([&](auto next) {
      const qint64 before = ui.state.totalUpload() + ui.state.totalDownload();
      Run(QStringLiteral("ping -q -c 40 -i 0.05 -s 1200 ") + behind, {}, [&, before, next] {
        WaitFor(ui.state, [&, before] { return ui.state.totalUpload() + ui.state.totalDownload() > before + 40 * 1200; },
                10s, [&, before, next](bool rose) {
                  Print({{"step", "traffic"},
                         {"ok", rose},
                         {"before", before},
                         {"after", ui.state.totalUpload() + ui.state.totalDownload()}});
                  next();
                });
      });
    });
    // The gateway goes silent: the backend asks for a reconnect; once asked, the gateway answers
    // again and the reconnect procedure brings the session back.
    script.add([&](auto next) {
      auto asked = std::make_shared<QMetaObject::Connection>();
      *asked = QObject::connect(&ui.events, &WebSocketService::reconnectRequired, [&, asked, next](const QString& reason) {
        QObject::disconnect(*asked);
        Print({{"step", "reconnect_required"}, {"ok", true}, {"reason", reason}});
        Run(gatewayControl, {QStringLiteral("silent"), QStringLiteral("off")}, next);
      });
      Run(gatewayControl, {QStringLiteral("silent"), QStringLiteral("on")}, [] {});
    });
    script.add([&](auto next) {
      WaitFor(ui.state, [&] { return ui.state.status() != ConnectionStatus::Connected; }, 10s, [&, next](bool) {
        WaitFor(ui.state, [&] { return ui.state.status() == ConnectionStatus::Connected; }, 60s, [&, next](bool back) {
          Print({{"step", "reconnected"}, {"ok", back}, {"tunnelIp", ui.state.tunnelIp()}});
          next();
        });
      });
    });
    journey.disconnect(script);
    journey.statuses(script, 0ms);
  } else if (mode == QLatin1String("timeout")) {
    if (args.size() < 7) return 2;
    const QString gatewayControl = args[6];
    script.add([&](auto next) {
      Run(gatewayControl, {QStringLiteral("delay"), QStringLiteral("17000")}, [&, next] {
        ui.connection.connect([](bool) {});
        next();
      });
    });
    journey.statuses(script, 25s);
    script.add([&](auto next) { Run(gatewayControl, {QStringLiteral("delay"), QStringLiteral("0")}, next); });
  } else if (mode == QLatin1String("switch")) {
    journey.connect(script);
    script.add([&](auto next) {
      QString target;
      for (const Server& server : ui.data.servers()) {
        if (ui.state.currentServer() && server.id != ui.state.currentServer()->id && target.isEmpty()) {
          target = server.id;
          Print({{"step", "switching"}, {"ok", true}, {"from", ui.state.currentServer()->id}, {"to", target}});
          ui.connection.selectServer(server, [](bool) {});
        }
      }
      WaitFor(ui.state,
              [&, target] {
                return ui.state.status() == ConnectionStatus::Connected && ui.state.currentServer() &&
                       ui.state.currentServer()->id == target && !ui.connection.isConnecting();
              },
              40s, [&, next](bool switched) {
                Print({{"step", "switched"},
                       {"ok", switched},
                       {"server", ui.state.currentServer() ? ui.state.currentServer()->id : QString()}});
                next();
              });
    });
    journey.disconnect(script);
    journey.statuses(script, 0ms);
  } else if (mode == QLatin1String("routing")) {
    if (args.size() > 6) {
      const QString chosen = args[6];
      const QString routes = args.size() > 7 ? args[7] : QString();
      script.add([&, chosen, routes](auto next) {
        RoutingSettingsModel::Update update;
        update.mode = chosen == QLatin1String("custom")     ? RoutingMode::Custom
                      : chosen == QLatin1String("ipfilter") ? RoutingMode::IpFilter
                                                            : RoutingMode::All;
        update.customRoutes = routes;
        ui.routingModel.updateSettings(update);
        ui.routing.updateRoutingSettings(ui.routingModel, &journey.context_, [&, next](const ApiResult<void>& result) {
          if (!result.ok()) return journey.fail(QStringLiteral("choice"), result.error());
          Print({{"step", "choice"}, {"ok", true}, {"mode", ui.routingModel.modeName()}});
          next();
        });
      });
    }
  } else if (mode == QLatin1String("bench")) {
    const int rounds = args.size() > 6 ? args[6].toInt() : 10;
    for (int round = 1; round < rounds; ++round) {
      journey.connect(script);
      journey.disconnect(script);
      journey.login(script);
    }
    journey.connect(script);
    journey.disconnect(script);
  } else {
    return 2;
  }
  QTimer::singleShot(0, [&] { script.run(); });
  return app.exec();
}
