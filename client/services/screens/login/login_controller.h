#pragma once

// The login screen's state and every rule behind it (route "/"): the domain step and its lookup,
// the credentials step with remembered credentials, the domain history list, the login sidebar's
// entry, the auto-login test and the whole login sequence up to the main screen. The QML screen
// only lays out and binds. UI thread only; every step is logged under "LoginScreen".
//
// Outcomes: next() and login() end with `loading` false; a failure sets errorText (the messages
// of LoginMessage, or an ApiException's own user-facing text); a successful login ends with the
// `showMain` step of Steps. close() voids whatever is still running: its outcome is dropped.

#include <QObject>
#include <QRectF>
#include <QStringList>

#include <functional>

#include "core/clock.h"
#include "core/errors/api_exception.h"
#include "core/log.h"
#include "services/screens/login/login_messages.h"

namespace zelvane::client {

class ApiService;
class AuthService;
class DomainHistoryService;
class RoutingSettingsModel;
class RoutingSettingsService;
class ServerListManager;
class StorageService;
class UnifiedServerService;

class LoginController : public QObject {
  Q_OBJECT
  // 0: the domain step, 1: the credentials step.
  Q_PROPERTY(int step READ step NOTIFY changed)
  // A lookup or a login runs: both buttons disabled, showing a progress ring.
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  // Shown under the form when not empty.
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(QString domain READ domain WRITE setDomain NOTIFY changed)
  Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY changed)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
  Q_PROPERTY(bool remember READ remember WRITE setRemember NOTIFY changed)
  Q_PROPERTY(bool showPassword READ showPassword NOTIFY changed)
  // -1: the login form, 4: the logs screen, 5: the about screen.
  Q_PROPERTY(int selectedEntry READ selectedEntry NOTIFY changed)
  Q_PROPERTY(QStringList domainHistory READ domainHistory NOTIFY historyChanged)
  Q_PROPERTY(bool historyOpen READ historyOpen NOTIFY historyChanged)

 public:
  // How long the backend may take to answer after the login made sure it runs.
  static constexpr int kHealthChecks = 40;
  static constexpr std::chrono::milliseconds kHealthCheckPause{100};
  static constexpr std::chrono::milliseconds kAutoLoginDelay{500};

  // The login's steps that belong to other areas, wired by the registry.
  struct Steps {
    // UpdateManager::checkForUpdateBeforeAction: false (Update Now) ends the login silently.
    std::function<void(QObject* screen, const QString& domain, std::function<void(bool mayGoOn)>)> updateCheck;
    // BackendService::start; `refusal` set when another program holds the API port.
    std::function<void(QObject* context, std::function<void(bool ready, std::optional<ApiException> refusal)>)>
        startBackend;
    // AutoStartService::shouldAutoLogin.
    std::function<void(QObject* context, std::function<void(bool)>)> shouldAutoLogin;
    // WebSocketService::connect.
    std::function<void(QObject* context, std::function<void(bool)>)> connectEvents;
    // After the authentication: the event channel told, the user information loaded (and made
    // from the user name when it has no display name). Failures are the step's own to log.
    std::function<void(const QString& username)> afterLogin;
    // AppNavigator replace("/main").
    std::function<void()> showMain;
  };

  struct Services {
    Log& log;
    StorageService& storage;
    Clock& clock;
    ApiService& api;
    UnifiedServerService& domains;
    ServerListManager& serverLists;
    RoutingSettingsService& routing;
    RoutingSettingsModel& routingModel;
    AuthService& auth;
    DomainHistoryService& history;
  };

  // All services outlive the controller. `defaultServerListAddress`: the maker's default server
  // list, never auto-logged into.
  LoginController(Services services, Steps steps, std::function<bool()> isEnglish, QString defaultServerListAddress,
                  QObject* parent = nullptr);

  int step() const { return step_; }
  bool loading() const { return loading_; }
  const QString& errorText() const { return errorText_; }
  const QString& domain() const { return domain_; }
  const QString& username() const { return username_; }
  const QString& password() const { return password_; }
  bool remember() const { return remember_; }
  bool showPassword() const { return showPassword_; }
  int selectedEntry() const { return selectedEntry_; }
  const QStringList& domainHistory() const { return history_; }
  bool historyOpen() const { return historyOpen_; }

  void setDomain(const QString& domain);
  void setUsername(const QString& username);
  void setPassword(const QString& password);
  void setRemember(bool remember);

  // The logout asks for it before it shows the login screen: the next open() clears the stored
  // password and does no auto-login.
  Q_INVOKABLE void setOpenedFromLogout(bool fromLogout) { fromLogout_ = fromLogout; }
  // The screen opened: the stored domain, user name and remembered password, then the
  // auto-login test. Resets the state of a former opening.
  Q_INVOKABLE void open();
  // The screen closed: what still runs no longer changes it; the history list closes.
  Q_INVOKABLE void close();

  // "Next": the domain looked up, stored, added to the history; the credentials step.
  Q_INVOKABLE void next();
  // "Login": the whole sequence (see the class comment).
  Q_INVOKABLE void login();
  // "Change": back to the domain step, the error cleared.
  Q_INVOKABLE void changeDomain();
  Q_INVOKABLE void toggleShowPassword();
  // A sidebar entry (-1, 4 or 5); the view replays its page transition on entrySelected().
  Q_INVOKABLE void selectEntry(int entry);

  // The history list: reloaded at opening, a failure giving an empty list.
  Q_INVOKABLE void openHistory();
  Q_INVOKABLE void closeHistory();
  // A row: the domain into the input, the list closed, then as "Next".
  Q_INVOKABLE void chooseHistoryDomain(const QString& domain);
  // A row's close button: removed from the history; the list closes once it is empty.
  Q_INVOKABLE void removeHistoryDomain(const QString& domain);

  Q_INVOKABLE static double formWidth(double windowWidth, double windowHeight);
  Q_INVOKABLE static QRectF historyPlacement(const QRectF& input, double windowHeight, double keyboardHeight);

 Q_SIGNALS:
  void changed();
  void historyChanged();
  void entrySelected();

 private:
  // The generation a step started under; false once the screen closed or reopened since.
  bool current(quint64 generation) const { return generation == generation_; }
  QString message(LoginMessage message, const QString& detail = {}) const;
  QString friendly(const ApiException& error) const;
  void fail(quint64 generation, const QString& text);
  void finish(quint64 generation);
  void loadHistory();
  void clearStoredPassword(quint64 generation);
  void testAutoLogin(quint64 generation);

  // The login's steps, in their order; each hands on to the next.
  void ensureBackend(quint64 generation);
  void ensureServerList(quint64 generation);
  void waitForBackend(quint64 generation, int left);
  void syncRouting(quint64 generation);
  void reloadServerList(quint64 generation);
  void reloadIpFilter(quint64 generation);
  void authenticate(quint64 generation);

  Services s_;
  Steps steps_;
  std::function<bool()> isEnglish_;
  QString defaultServerListAddress_;

  int step_ = 0;
  bool loading_ = false;
  QString errorText_;
  QString domain_;
  QString username_;
  QString password_;
  bool remember_ = false;
  bool showPassword_ = false;
  int selectedEntry_ = -1;
  QString serverListUrl_;
  QStringList history_;
  bool historyOpen_ = false;
  bool fromLogout_ = false;
  quint64 generation_ = 0;
};

}  // namespace zelvane::client
