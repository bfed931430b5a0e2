#pragma once

// The connection screen's model for tests: a real AppState on a manual clock, and every call the
// model makes to the rest of the client recorded, with its `done` kept to answer later.

#include <memory>
#include <stdexcept>
#include <utility>

#include "core/app_state.h"
#include "services/notification/notification_service.h"
#include "services/screens/connection/connection_screen_model.h"
#include "support/manual_clock.h"
#include "support/recording_log.h"

namespace zelvane::client::testing {

using Done = ConnectionScreenModel::Done;

inline Server server(const QString& id, int ping, const QString& name = {}) {
  Server made;
  made.id = id;
  made.name = name.isEmpty() ? QStringLiteral("服务器 ") + id : name;
  made.nameEn = QStringLiteral("Server ") + id;
  made.ping = ping;
  return made;
}

// The model with every action recorded; the dones are kept to be answered later, as the
// controller does.
struct ConnectionScreenFixture {
  RecordingLog log;
  ManualClock clock;
  AppState state{log, clock};
  NotificationService notices{log, NotificationService::MessageForCode()};
  QStringList calls;
  QList<Done> connects, disconnects, pings, checks, selects;
  QList<Server> selected;
  QList<Server> servers;
  bool autoConnectRequest = false;
  bool throwOnRepair = false;
  bool english = true;
  std::unique_ptr<ConnectionScreenModel> model;

  ConnectionScreenFixture() {
    ConnectionScreenModel::Actions actions;
    actions.checkAndFixState = [this] {
      calls << QStringLiteral("repair");
      if (throwOnRepair) throw std::runtime_error("repair broke");
    };
    actions.connect = [this](Done done) {
      calls << QStringLiteral("connect");
      connects << done;
    };
    actions.disconnect = [this](Done done) {
      calls << QStringLiteral("disconnect");
      disconnects << done;
    };
    actions.forceCleanup = [this] { calls << QStringLiteral("cleanup"); };
    actions.selectServer = [this](const Server& chosen, Done done) {
      calls << QStringLiteral("select");
      selected << chosen;
      selects << done;
    };
    actions.pingServers = [this](Done done) {
      calls << QStringLiteral("ping");
      pings << done;
    };
    actions.checkBeforeConnect = [this](QObject*, Done mayGoOn) {
      calls << QStringLiteral("update check");
      checks << mayGoOn;
    };
    actions.servers = [this] { return servers; };
    actions.takeAutoConnectRequest = [this] { return std::exchange(autoConnectRequest, false); };
    model = std::make_unique<ConnectionScreenModel>(state, std::move(actions), notices, clock, log,
                                                    [this] { return english; });
  }

  void setStatus(ConnectionStatus status) {
    if (!state.hasServer()) state.selectServer(server(QStringLiteral("a"), 40), ServerSelectionSource::UserSelection);
    state.updateConnectionStatus(status);
  }
};


}  // namespace zelvane::client::testing
