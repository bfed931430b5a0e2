#pragma once

// The signed-in user for the life of a login: sends the login to the backend, keeps the user
// name, password and domain every connect needs, remembers the credentials when the user asks
// for it, and hands the backend's recommended server to AppState. UI thread only; log module
// "AuthService".
//
// The password is held in memory only, as typed and in the SimpleEncryptor form the backend
// takes (BackendPassword); it is never logged, never part of a failure text, and written only as
// the secure entry "password", in that encrypted form, when remember is set. Preferences written:
// "domain", "username", "remember_credentials".

#include <functional>
#include <optional>

#include <QObject>
#include <QString>

#include "core/app_state.h"
#include "core/async_operation_manager.h"
#include "core/log.h"
#include "models/server.h"
#include "models/user_info.h"
#include "services/api/api_result.h"
#include "services/api/api_service.h"
#include "services/api/backend_password.h"
#include "services/config/storage_service.h"

namespace zelvane::client {

class AuthService : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString username READ username NOTIFY changed)
  Q_PROPERTY(QString domain READ domain NOTIFY changed)
  Q_PROPERTY(bool rememberCredentials READ rememberCredentials NOTIFY changed)
  Q_PROPERTY(bool loggedIn READ isLoggedIn NOTIFY changed)
  // A login asked for a connect; the connection screen clears it when it starts that connect.
  Q_PROPERTY(bool autoConnectPending READ autoConnectPending NOTIFY changed)

 public:
  // The limit of the credential writes and removals.
  static constexpr std::chrono::seconds kStorageLimit{5};

  // All collaborators outlive the service.
  AuthService(ApiService& api, StorageService& storage, AppState& appState, AsyncOperationManager& operations, Log& log,
              QObject* parent = nullptr);

  // A non-empty `domain` is stored as "domain" first. Then the backend's login; once it accepted,
  // the credentials are stored (operation "save_auth_data_<username>", 5 s): "username", the
  // secure "password" when `remember` is set (removed otherwise), "remember_credentials". Only
  // then does the service hold the new user, domain and password, select the backend's best
  // server in AppState (as its push) and set autoConnectPending; changed() follows.
  // `done` gets the backend's user information, or the failure: the backend's ApiException as it
  // is, a storage failure as code 1 "unknown". After a failure the service holds what it held.
  // A logout while the login runs voids it: the service keeps the logged-out state, nothing more
  // is stored for it, and `done` gets code 1 "cancelled".
  void login(const QString& username, const QString& password, bool remember, const QString& domain, QObject* context,
             ApiDone<UserInfo> done);
  // Voids every login still running, forgets the user, password, best server and the pending
  // connect at once (changed()), then removes the secure "password" and "remember_credentials"
  // (operation "clear_auth_data", 5 s); "username" and "domain" stay. `done` (may be null) gets
  // whether the removal succeeded.
  void logout(QObject* context = nullptr, std::function<void(bool)> done = nullptr);
  Q_INVOKABLE void clearAutoConnectPending();

  const QString& username() const { return username_; }
  // As typed; empty while logged out.
  const QString& password() const { return password_; }
  // The password as the backend's connect takes it.
  const BackendPassword& backendPassword() const { return backendPassword_; }
  const QString& domain() const { return domain_; }
  bool rememberCredentials() const { return remember_; }
  bool isLoggedIn() const { return !username_.isEmpty(); }
  const std::optional<Server>& bestServer() const { return bestServer_; }
  bool autoConnectPending() const { return autoConnectPending_; }

 Q_SIGNALS:
  void changed();

 private:
  // Writes the credentials in order, stopping (as cancelled) once `generation` is no longer the
  // current one; `done` gets the failure's text, empty on success.
  void saveCredentials(const QString& username, const BackendPassword& password, bool remember, quint64 generation,
                       std::function<void(QString)> done);

  ApiService& api_;
  StorageService& storage_;
  AppState& appState_;
  AsyncOperationManager& operations_;
  Log& log_;

  QString username_;
  QString password_;
  BackendPassword backendPassword_ = BackendPassword::fromEncrypted(QString());
  QString domain_;
  bool remember_ = false;
  std::optional<Server> bestServer_;
  bool autoConnectPending_ = false;
  // Moved on by every logout; a login holds the value it started under.
  quint64 generation_ = 0;
};

}  // namespace zelvane::client
