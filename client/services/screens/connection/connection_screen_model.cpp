/*
 * Turns presses on the connection screen into calls of the supplied actions, and the application
 * state into texts, colours and flags to show. State changes arrive in onStateChanged, which
 * refreshes the server chooser and the tick timer before signalling. Answers from the actions come
 * through callbacks holding a QPointer, so one that arrives after the model is gone does nothing.
 * attach and detach mark whether the screen is shown, which decides whether the elapsed time ticks
 * and whether a finished latency test is announced.
 */
#include "services/screens/connection/connection_screen_model.h"

#include <exception>

#include "services/screens/connection/connection_screen_texts.h"

namespace zelvane::client {

namespace {

bool turning(ConnectionStatus status) {
  return status == ConnectionStatus::Connecting || status == ConnectionStatus::Disconnecting;
}

}  // namespace

ConnectionScreenModel::ConnectionScreenModel(AppState& state, Actions actions, NotificationService& notices,
                                             Clock& clock, Log& log, std::function<bool()> isEnglish,
                                             QObject* parent)
    : QObject(parent),
      state_(state),
      actions_(std::move(actions)),
      notices_(notices),
      clock_(clock),
      log_(log),
      isEnglish_(std::move(isEnglish)) {
  QObject::connect(&state_, &AppState::changed, this, &ConnectionScreenModel::onStateChanged);
  // No state signal has arrived yet, so the chooser is filled here once.
  refreshChooser();
}

// The timer callbacks hold a plain `this`, unlike the action callbacks, so both timers must be
// stopped before the object goes.
ConnectionScreenModel::~ConnectionScreenModel() {
  clock_.stopTimer(tickTimer_);
  clock_.stopTimer(autoConnectTimer_);
}

void ConnectionScreenModel::attach() {
  // Set before updateTicking, which reads it to decide whether a timer is wanted; detach keeps the
  // same order.
  attached_ = true;
  updateTicking();
  if (!actions_.takeAutoConnectRequest || !actions_.takeAutoConnectRequest()) return;
  // Replaces an auto-connect still waiting from an earlier attach, so two cannot be pending.
  // detach does not stop this timer, so the connect can still happen after the screen is left.
  clock_.stopTimer(autoConnectTimer_);
  autoConnectTimer_ = clock_.startTimer(kAutoConnectDelay, [this] {
    autoConnectTimer_ = 0;
    autoConnect();
  });
}

void ConnectionScreenModel::detach() {
  attached_ = false;
  updateTicking();
  closeChooser();
}

void ConnectionScreenModel::autoConnect() {
  // Checked when the delay has passed, because the user may have connected meanwhile. Error does
  // not qualify here, whereas a press on the button does retry from Error.
  if (state_.status() != ConnectionStatus::Disconnected || !state_.hasServer()) return;
  log_.info(kLogModule, QStringLiteral("Auto-connect after login"));
  try {
    const QPointer<ConnectionScreenModel> self(this);
    actions_.connect([self](bool started) {
      if (self && !started) self->log_.warning(kLogModule, QStringLiteral("Auto-connect failed to initiate"));
    });
  } catch (const std::exception& error) {
    log_.error(kLogModule, QStringLiteral("Auto-connect failed"), QString::fromUtf8(error.what()));
  }
}

// Catches what is thrown while runToggle is on the stack. The update check may answer later, when
// this try block is gone, so connectAfterCheck has its own.
void ConnectionScreenModel::toggle(QObject* screen) {
  try {
    runToggle(screen);
  } catch (const std::exception& error) {
    log_.error(kLogModule, QStringLiteral("Connection toggle failed"), QString::fromUtf8(error.what()));
    actions_.forceCleanup();
  }
}

void ConnectionScreenModel::runToggle(QObject* screen) {
  // Must run before the status is read, so that the switch acts on the state this call leaves
  // behind.
  actions_.checkAndFixState();
  const QPointer<ConnectionScreenModel> self(this);
  switch (state_.status()) {
    case ConnectionStatus::Connected:
      log_.info(kLogModule, QStringLiteral("User requested disconnection"));
      actions_.disconnect([self](bool done) {
        if (self && !done) self->actions_.forceCleanup();
      });
      return;
    case ConnectionStatus::Disconnected:
    case ConnectionStatus::Error: {
      // A second press while the update check runs would start a second connect, whose refusal
      // would clean up the first one.
      if (updateCheckRunning_) return;
      const bool retry = state_.status() == ConnectionStatus::Error;
      log_.info(kLogModule, retry ? QStringLiteral("User requested connection retry")
                                  : QStringLiteral("User requested connection"));
      // Set before the call, since the answer may come before checkBeforeConnect returns; setting
      // it afterwards would leave it true and block later presses.
      updateCheckRunning_ = true;
      actions_.checkBeforeConnect(screen, [self](bool mayGoOn) {
        if (!self) return;
        // Cleared for both answers, so a declined check lets the user press again.
        self->updateCheckRunning_ = false;
        if (mayGoOn) self->connectAfterCheck();
      });
      return;
    }
    // A press while the connection is changing is ignored.
    case ConnectionStatus::Connecting:
    case ConnectionStatus::Disconnecting:
      return;
  }
}

void ConnectionScreenModel::connectAfterCheck() {
  // The state may have moved on while the update dialog was open.
  const ConnectionStatus now = state_.status();
  if (now != ConnectionStatus::Disconnected && now != ConnectionStatus::Error) return;
  const QPointer<ConnectionScreenModel> self(this);
  try {
    // False means the connect did not start; the cleanup then leaves the next attempt to the user,
    // with no automatic retry.
    actions_.connect([self](bool started) {
      if (!self || started) return;
      self->log_.warning(kLogModule, QStringLiteral("Connection failed, cleaning up state, waiting for user retry"));
      self->actions_.forceCleanup();
    });
  } catch (const std::exception& error) {
    log_.error(kLogModule, QStringLiteral("Connection toggle failed"), QString::fromUtf8(error.what()));
    actions_.forceCleanup();
  }
}

// The row count tested is that of the last refresh, and the list is rebuilt after the test.
// Opening an open chooser refreshes it and returns true without a second signal.
bool ConnectionScreenModel::openChooser() {
  if (!selectorActive() || chooser_.rowCount() == 0) return false;
  refreshChooser();
  if (!chooserOpen_) {
    chooserOpen_ = true;
    Q_EMIT chooserOpenChanged();
  }
  return true;
}

void ConnectionScreenModel::closeChooser() {
  if (!chooserOpen_) return;
  chooserOpen_ = false;
  Q_EMIT chooserOpenChanged();
}

void ConnectionScreenModel::chooseServer(int row) {
  // The server is copied out before the chooser closes, because closing emits a signal and its
  // handlers could rebuild the rows. A row without a server still closes the chooser.
  const std::optional<Server> server = chooser_.serverAt(row);
  closeChooser();
  if (!server) return;
  const QString name = server->getDisplayNameByLocale(languageCode());
  const QPointer<ConnectionScreenModel> self(this);
  actions_.selectServer(*server, [self, name](bool done) {
    if (self && !done) self->log_.warning(kLogModule, QStringLiteral("Server selection failed: %1").arg(name));
  });
}

QString ConnectionScreenModel::testingText() const {
  return english() ? QStringLiteral("Testing latency...") : QString::fromUtf8("正在测试延迟...");
}

QString ConnectionScreenModel::testButtonText() const {
  if (latencyTesting_) return testingText();
  return english() ? QStringLiteral("Test Latency") : QString::fromUtf8("测试延迟");
}

void ConnectionScreenModel::testLatency() {
  if (latencyTesting_) return;
  // The flag stays on until onPingResults arrives or the request reports that it was not sent, and
  // it blocks a second test meanwhile.
  setLatencyTesting(true);
  notices_.showInfoNotification(testingText());
  const QPointer<ConnectionScreenModel> self(this);
  // A refused or failed request is reported by the controller (through the error handler).
  actions_.pingServers([self](bool sent) {
    if (self && !sent) self->setLatencyTesting(false);
  });
}

void ConnectionScreenModel::onPingResults() {
  // Results that arrive while no test is running here are ignored and raise no notification.
  if (!latencyTesting_) return;
  setLatencyTesting(false);
  // Comes after the flag is cleared, so a test that ends while the screen is away does not leave
  // the button busy.
  if (!attached_) return;
  refreshChooser();
  notices_.showSuccessNotification(english() ? QStringLiteral("Latency test complete")
                                             : QString::fromUtf8("延迟测试完成"));
}

void ConnectionScreenModel::onServersChanged() {
  refreshChooser();
  Q_EMIT changed();
}

void ConnectionScreenModel::onLanguageChanged() {
  refreshChooser();
  Q_EMIT changed();
  // The test button's text depends on the language too, so this is raised although the flag itself
  // has not changed.
  Q_EMIT latencyTestingChanged();
}

void ConnectionScreenModel::onStateChanged() {
  // Servers cannot be picked while connecting or disconnecting, so an open chooser closes when
  // such a change begins.
  if (chooserOpen_ && !selectorActive()) closeChooser();
  refreshChooser();
  updateTicking();
  Q_EMIT changed();
  Q_EMIT elapsedChanged();
}

// tickTimer_ is non-zero exactly while a tick is pending, so comparing it with `wanted` makes
// repeated calls harmless: connected and attached with a timer running changes nothing, and
// connected with 0 starts one.
void ConnectionScreenModel::updateTicking() {
  const bool wanted = attached_ && state_.isConnected();
  if (wanted == (tickTimer_ != 0)) return;
  if (!wanted) {
    clock_.stopTimer(tickTimer_);
    tickTimer_ = 0;
    return;
  }
  tickTimer_ = clock_.startTimer(kTick, [this] { tick(); });
}

void ConnectionScreenModel::tick() {
  // The timer fires once. Its id must be zeroed before updateTicking, which would otherwise take
  // it for running and not start the next tick.
  tickTimer_ = 0;
  Q_EMIT elapsedChanged();
  updateTicking();
}

void ConnectionScreenModel::refreshChooser() {
  const QList<Server> servers = actions_.servers ? actions_.servers() : QList<Server>();
  const QString selected = state_.hasServer() ? state_.currentServer()->id : QString();
  chooser_.setServers(servers, selected, english());
}

void ConnectionScreenModel::setLatencyTesting(bool testing) {
  if (latencyTesting_ == testing) return;
  latencyTesting_ = testing;
  Q_EMIT latencyTestingChanged();
}

QString ConnectionScreenModel::look() const { return state_.statusName(); }
bool ConnectionScreenModel::spinning() const { return turning(state_.status()); }
bool ConnectionScreenModel::rippling() const { return state_.isConnected(); }
QString ConnectionScreenModel::gradientStart() const { return connection_screen::gradientStart(state_.status()); }
QString ConnectionScreenModel::gradientEnd() const { return connection_screen::gradientEnd(state_.status()); }
QString ConnectionScreenModel::buttonName() const { return connection_screen::buttonName(state_.status(), english()); }
QString ConnectionScreenModel::statusText() const { return connection_screen::statusText(state_.status(), english()); }
QString ConnectionScreenModel::statusIcon() const { return connection_screen::statusIcon(state_.status()); }
QString ConnectionScreenModel::statusColor() const { return connection_screen::statusColor(state_.status()); }

QString ConnectionScreenModel::elapsedText() const {
  const QDateTime since = state_.connectedTime();
  if (!state_.isConnected() || !since.isValid()) return connection_screen::elapsedText(0);
  const qint64 nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow().time_since_epoch()).count();
  // Whole seconds, with the rest dropped: connected at 10000 ms and now at 75500 ms gives 65500 /
  // 1000 = 65.
  return connection_screen::elapsedText((nowMs - since.toMSecsSinceEpoch()) / 1000);
}

QString ConnectionScreenModel::serverName() const {
  if (!state_.hasServer()) {
    return english() ? QStringLiteral("Please select a server first") : QString::fromUtf8("请先选择服务器");
  }
  return state_.currentServer()->getDisplayNameByLocale(languageCode());
}

// The entry in the server list wins over the selected copy held by the state, whose ping may be
// older; the copy is used when the list has no matching id. Without a selected server the result
// is 0.
int ConnectionScreenModel::shownLatency() const {
  if (!state_.hasServer()) return 0;
  const Server& selected = *state_.currentServer();
  if (actions_.servers) {
    for (const Server& server : actions_.servers()) {
      if (server.id == selected.id) return server.ping;
    }
  }
  return selected.ping;
}

// Text and colour both start from shownLatency, so they describe the same value.
QString ConnectionScreenModel::latencyText() const { return connection_screen::latencyText(shownLatency(), english()); }
QString ConnectionScreenModel::latencyColor() const { return connection_screen::latencyColor(shownLatency()); }
bool ConnectionScreenModel::selectorActive() const { return !turning(state_.status()); }
bool ConnectionScreenModel::showRates() const { return state_.isConnected(); }

QString ConnectionScreenModel::uploadText() const {
  return (english() ? QStringLiteral("Upload") : QString::fromUtf8("上行速率")) + QString::fromUtf8("：") +
         connection_screen::rateText(state_.uploadSpeed());
}

QString ConnectionScreenModel::downloadText() const {
  return (english() ? QStringLiteral("Download") : QString::fromUtf8("下行速率")) + QString::fromUtf8("：") +
         connection_screen::rateText(state_.downloadSpeed());
}

}  // namespace zelvane::client
