#pragma once

// The connection controller as the connection suites drive it: logged in as "ann" on the
// organisation's domain, its first server current, the fake backend answering the login, connect,
// disconnect and status requests; the controller's own manual clock.

#include <optional>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QtTest>

#include "connection_test_support.h"
#include "core/app_state.h"
#include "core/async_operation_manager.h"
#include "core/errors/error_handler.h"
#include "core/errors/notifier.h"
#include "services/auth/auth_service.h"
#include "services/connection/connection_manager.h"

namespace zelvane::client::testing {

using namespace std::chrono_literals;

class RecordingNotifier final : public Notifier {
 public:
  void showErrorNotification(const QString& message) override { errors.append(message); }
  void showWarningNotification(const QString& message) override { warnings.append(message); }
  QStringList errors;
  QStringList warnings;
};

// What one command's `done` said, and how often.
struct Answered {
  std::optional<bool> value;
  int calls = 0;
  ConnectionManager::Done done() {
    return [this](bool ok) {
      ++calls;
      value = ok;
    };
  }
};

inline const Server kFirst = Server::fromJson({{"id", "1"}, {"name", "节点 1"}, {"name_en", "Node 1"}, {"ping", 20}});
inline const Server kSecond = Server::fromJson({{"id", "2"}, {"name", "节点 2"}, {"name_en", "Node 2"}, {"ping", 30}});
inline const QString kTimeoutText = QStringLiteral("Connection timeout, please check network connection or try again later");

struct Controller : Provisioned {
  Controller() {
    link.backend.setAnswer("POST", "/api/login", FakeBackend::Answer::json(200, backendOk({{"displayName", "Ann"}})));
    link.backend.setAnswer("POST", "/api/connect",
                           FakeBackend::Answer::json(200, backendOk({{"interface_info",
                                                                      QJsonObject{{"interface_name", "ZelvaneTun"},
                                                                                  {"local_ip", "192.0.2.10"},
                                                                                  {"tun_ip", "198.18.0.2"}}}})));
    link.backend.setAnswer("POST", "/api/disconnect", FakeBackend::Answer::json(200, backendOk()));
    backendSays("connecting");
    QObject::connect(&appState, &AppState::connectionStatusChanged, &app.context,
                     [this](ConnectionStatus, ConnectionStatus now) { shown.append(connectionStatusName(now)); });
    QVERIFY(initializeDomain());
    Awaited<UserInfo> login;
    auth.login("ann", kPlainPassword, false, kDomain, &app.context, login.done());
    QVERIFY(until([&] { return login.result.has_value(); }));
    QVERIFY2(login.result->ok(), qPrintable(login.error()));
    appState.selectServer(kFirst, ServerSelectionSource::UserSelection);
    link.backend.clearRequests();
  }

  void backendSays(const QString& status) {
    link.backend.setAnswer("GET", "/api/status", FakeBackend::Answer::json(200, statusAnswer(status)));
  }
  // Runs the event loop, and what falls due on the manual clock now, until `condition` holds.
  template <typename Condition>
  bool until(Condition condition) {
    return QTest::qWaitFor([&] {
      clock.runDue();
      return condition();
    });
  }
  // Moves the clock and lets the answers of what that started arrive.
  void advance(std::chrono::milliseconds step) {
    clock.advance(step);
    QTest::qWait(0);
    QCoreApplication::processEvents();
  }
  int sent(const QByteArray& path) const { return link.backend.requestsTo(path).size(); }
  bool connectThrough() {
    Answered answered;
    manager.connect(answered.done());
    if (!until([&] { return answered.calls == 1; }) || !answered.value.value_or(false)) return false;
    backendSays("connected");
    clock.advance(ConnectionManager::kStatusPollInterval);
    return until([&] { return appState.isConnected(); });
  }

  // The controller's time. The backend link keeps its own (link.clock), so moving this one never
  // cuts a request short: the backend answers as fast as the loop lets it.
  ManualClock clock;
  RecordingLog& log = link.log;
  AppState appState{log, clock, [] { return true; }};
  AsyncOperationManager operations{clock};
  RecordingNotifier notifier;
  ErrorHandler errors{log, notifier, [] { return QStringLiteral("en"); }};
  AuthService auth{api, app.storage, appState, operations, log};
  ConnectionManager manager{api, appState, auth, unified, serverLists, operations, errors, clock, log,
                            [] { return true; }};
  QStringList shown;  // every status AppState took, in order
};

}  // namespace zelvane::client::testing
