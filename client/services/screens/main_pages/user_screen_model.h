#pragma once

// The user page: the signed-in account, the logout's confirmation texts and the logout itself.
// UI thread only; log module "UserScreen".
//
// logout() (the confirmation's confirm button) shows the login screen at once, then in later steps
// of the event loop: when the state was connected or connecting, AppState shows disconnecting
// "正在断开WAN连接...", the connection controller disconnects (a refusal or failure is logged and the
// logout goes on) and 500 ms pass; then AuthService logs out, AppState is reset, and the session's
// sensitive data is cleared and the data manager reset (a failure is logged). loggedOut() ends it.

#include <chrono>
#include <functional>

#include <QObject>
#include <QString>

#include "core/app_state.h"
#include "core/clock.h"
#include "core/log.h"
#include "services/auth/auth_service.h"
#include "services/connection/connection_manager.h"

namespace zelvane::client {

class UserScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString domain READ domain NOTIFY changed)
  Q_PROPERTY(QString username READ username NOTIFY changed)
  // Empty when unknown.
  Q_PROPERTY(QString deviceId READ deviceId NOTIFY changed)
  // The confirmation as the state is now: a logout that disconnects first (connected or connecting)
  // names the server and confirms with "Disconnect and Exit".
  Q_PROPERTY(bool logoutDisconnects READ logoutDisconnects NOTIFY changed)
  Q_PROPERTY(QString logoutMessage READ logoutMessage NOTIFY changed)
  Q_PROPERTY(QString logoutConfirmText READ logoutConfirmText NOTIFY changed)
  Q_PROPERTY(QString connectedServerName READ connectedServerName NOTIFY changed)
  Q_PROPERTY(bool loggingOut READ loggingOut NOTIFY changed)

 public:
  static constexpr std::chrono::milliseconds kDisconnectPause{500};
  static inline const QString kDisconnectingMessage = QStringLiteral("正在断开WAN连接...");

  // Clears the data manager's sensitive data and resets it; `done(false)` when something could
  // not be removed.
  using ClearSession = std::function<void(std::function<void(bool)> done)>;
  // Replaces the navigation history by the login screen opened from a logout; false when it could
  // not.
  using OpenLogin = std::function<bool()>;

  // Every collaborator outlives the model. `deviceId` reads the device id; `isEnglish` picks the
  // texts (none: English).
  UserScreenModel(AuthService& auth, AppState& state, ConnectionManager& connection, ClearSession clearSession,
                  OpenLogin openLogin, std::function<QString()> deviceId, Clock& clock, Log& log,
                  std::function<bool()> isEnglish = {}, QObject* parent = nullptr);

  // Ignored while a logout runs.
  Q_INVOKABLE void logout();

  QString domain() const { return auth_.domain(); }
  QString username() const { return auth_.username(); }
  QString deviceId() const { return deviceId_ ? deviceId_() : QString(); }
  bool logoutDisconnects() const { return disconnects(state_.status()); }
  QString logoutMessage() const;
  QString logoutConfirmText() const;
  QString connectedServerName() const;
  bool loggingOut() const { return loggingOut_; }

 Q_SIGNALS:
  void changed();
  // The background steps of a logout are over.
  void loggedOut();

 private:
  static bool disconnects(ConnectionStatus status) {
    return status == ConnectionStatus::Connected || status == ConnectionStatus::Connecting;
  }
  bool english() const { return !isEnglish_ || isEnglish_(); }
  void disconnectFirst();
  void signOut();
  void finish();

  AuthService& auth_;
  AppState& state_;
  ConnectionManager& connection_;
  ClearSession clearSession_;
  OpenLogin openLogin_;
  std::function<QString()> deviceId_;
  Clock& clock_;
  Log& log_;
  std::function<bool()> isEnglish_;
  bool loggingOut_ = false;
};

}  // namespace zelvane::client
