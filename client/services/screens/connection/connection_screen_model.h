#pragma once

// The connection screen's state and what its presses do. It watches AppState and the data
// manager's server list and calls the connection controller; it holds no connection logic.
// UI thread only; timers on the injected Clock; log lines under "ConnectionScreen".
//
// The screen calls attach() when it is created and detach() when it goes: while attached and
// connected, elapsedText is redrawn once a second; attach() also runs the automatic connect after
// a login (once, 500 ms later, when still disconnected with a server selected).
//
// What the user sees, by AppState's status:
//   disconnected  grey button "Connect", "Not Connected" with a warning icon, 00:00:00
//   connecting    green turning button "Connecting", "Connecting...", selector inactive
//   connected     bright green button with ripples "Disconnect", "Connected", the running timer
//                 and the rate line
//   disconnecting green turning button "Disconnecting", "Disconnecting...", selector inactive
//   error         red button "Connect" (a retry), "Not Connected"
// No failure of a toggle is shown here: AppState, moved by the controller, shows the outcome.

#include <chrono>
#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/app_state.h"
#include "core/clock.h"
#include "core/log.h"
#include "models/server.h"
#include "services/notification/notification_service.h"
#include "services/screens/connection/server_chooser_model.h"

namespace zelvane::client {

class ConnectionScreenModel : public QObject {
  Q_OBJECT
  // AppState's status name: "disconnected", "connecting", "connected", "disconnecting", "error".
  Q_PROPERTY(QString look READ look NOTIFY changed)
  Q_PROPERTY(bool spinning READ spinning NOTIFY changed)
  Q_PROPERTY(bool rippling READ rippling NOTIFY changed)
  Q_PROPERTY(QString gradientStart READ gradientStart NOTIFY changed)
  Q_PROPERTY(QString gradientEnd READ gradientEnd NOTIFY changed)
  Q_PROPERTY(QString buttonName READ buttonName NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY changed)
  Q_PROPERTY(QString statusColor READ statusColor NOTIFY changed)
  Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedChanged)
  Q_PROPERTY(bool hasServer READ hasServer NOTIFY changed)
  // The selected server's display name, or "Please select a server first".
  Q_PROPERTY(QString serverName READ serverName NOTIFY changed)
  Q_PROPERTY(QString latencyText READ latencyText NOTIFY changed)
  Q_PROPERTY(QString latencyColor READ latencyColor NOTIFY changed)
  // False while connecting or disconnecting: the selector does not react.
  Q_PROPERTY(bool selectorActive READ selectorActive NOTIFY changed)
  Q_PROPERTY(bool showRates READ showRates NOTIFY changed)
  // "Upload：1.0kbps", "Download：992bps" (Chinese labels in Chinese).
  Q_PROPERTY(QString uploadText READ uploadText NOTIFY changed)
  Q_PROPERTY(QString downloadText READ downloadText NOTIFY changed)
  Q_PROPERTY(bool chooserOpen READ chooserOpen NOTIFY chooserOpenChanged)
  Q_PROPERTY(bool latencyTesting READ latencyTesting NOTIFY latencyTestingChanged)
  // "Test Latency", or "Testing latency..." while a test runs.
  Q_PROPERTY(QString testButtonText READ testButtonText NOTIFY latencyTestingChanged)
  Q_PROPERTY(zelvane::client::ServerChooserModel* servers READ chooser CONSTANT)

 public:
  using Done = std::function<void(bool)>;

  // What the screen asks of the rest of the client (the connection controller, the update
  // manager, the data manager and the authentication service). Each `Done` runs once, later.
  struct Actions {
    std::function<void()> checkAndFixState;
    std::function<void(Done)> connect;
    std::function<void(Done)> disconnect;
    std::function<void()> forceCleanup;
    std::function<void(const Server&, Done)> selectServer;
    std::function<void(Done)> pingServers;
    // The update check before a connect, for the signed-in domain; `screen` is the asking screen.
    std::function<void(QObject* screen, Done mayGoOn)> checkBeforeConnect;
    // The data manager's current server list.
    std::function<QList<Server>()> servers;
    // Whether a login asked for a connect; clears the request.
    std::function<bool()> takeAutoConnectRequest;
  };

  static inline const QString kLogModule = QStringLiteral("ConnectionScreen");
  static constexpr std::chrono::milliseconds kAutoConnectDelay{500};
  static constexpr std::chrono::seconds kTick{1};

  // `state`, `notices`, `clock` (its wall time for the timer) and `log` outlive the model.
  ConnectionScreenModel(AppState& state, Actions actions, NotificationService& notices, Clock& clock, Log& log,
                        std::function<bool()> isEnglish, QObject* parent = nullptr);
  ~ConnectionScreenModel() override;

  Q_INVOKABLE void attach();
  Q_INVOKABLE void detach();
  // A press of the connect button from `screen` (the dialog of an update check belongs to it).
  Q_INVOKABLE void toggle(QObject* screen = nullptr);
  // A tap on the selector: opens the chooser unless connecting or disconnecting or without
  // servers; returns whether it is open.
  Q_INVOKABLE bool openChooser();
  Q_INVOKABLE void closeChooser();
  // A tap on the chooser's row `row`: the chooser closes and the controller selects that server.
  Q_INVOKABLE void chooseServer(int row);
  // "Test Latency": ignored while a test runs; the test ends with the ping results.
  Q_INVOKABLE void testLatency();

  // The data manager's list changed, or the event channel brought a server list.
  void onServersChanged();
  // The ping results arrived on the event channel: the test is over.
  void onPingResults();
  // The interface language changed.
  void onLanguageChanged();

  QString look() const;
  bool spinning() const;
  bool rippling() const;
  QString gradientStart() const;
  QString gradientEnd() const;
  QString buttonName() const;
  QString statusText() const;
  QString statusIcon() const;
  QString statusColor() const;
  QString elapsedText() const;
  bool hasServer() const { return state_.hasServer(); }
  QString serverName() const;
  QString latencyText() const;
  QString latencyColor() const;
  bool selectorActive() const;
  bool showRates() const;
  QString uploadText() const;
  QString downloadText() const;
  bool chooserOpen() const { return chooserOpen_; }
  bool latencyTesting() const { return latencyTesting_; }
  QString testButtonText() const;
  ServerChooserModel* chooser() { return &chooser_; }

 Q_SIGNALS:
  void changed();
  void elapsedChanged();
  void chooserOpenChanged();
  void latencyTestingChanged();

 private:
  void onStateChanged();
  void updateTicking();
  void tick();
  void refreshChooser();
  void setLatencyTesting(bool testing);
  void runToggle(QObject* screen);
  void connectAfterCheck();
  void autoConnect();
  int shownLatency() const;
  QString testingText() const;
  bool english() const { return !isEnglish_ || isEnglish_(); }
  QString languageCode() const { return english() ? QStringLiteral("en") : QStringLiteral("zh"); }

  AppState& state_;
  Actions actions_;
  NotificationService& notices_;
  Clock& clock_;
  Log& log_;
  std::function<bool()> isEnglish_;
  ServerChooserModel chooser_;

  bool attached_ = false;
  bool chooserOpen_ = false;
  bool latencyTesting_ = false;
  bool updateCheckRunning_ = false;
  Clock::TimerId tickTimer_ = 0;
  Clock::TimerId autoConnectTimer_ = 0;
};

}  // namespace zelvane::client
