/*
 * Holds the login state in memory and the credentials in storage, and keeps the two in step.
 * login() asks the API, lets saveCredentials() write the credentials, and only then takes the new
 * state over and emits changed(). logout() works the other way round: memory is cleared at once,
 * storage afterwards. They share generation_, which each logout raises; the callbacks of a running
 * login compare it with the value they started with and stop when it differs.
 */
#include "services/auth/auth_service.h"

#include <QPointer>

namespace zelvane::client {

namespace {

const QString kModule = QStringLiteral("AuthService");
const QString kDomainKey = QStringLiteral("domain");
const QString kUsernameKey = QStringLiteral("username");
const QString kPasswordKey = QStringLiteral("password");
const QString kRememberKey = QStringLiteral("remember_credentials");

// Gives a local storage failure the error type of an API failure, so that login() answers its
// caller with one kind of error.
ApiException storageFailure(const QString& cause) { return ApiException(1, QStringLiteral("unknown"), cause); }
ApiException loginCancelled() {
  return ApiException(1, QStringLiteral("cancelled"), QStringLiteral("Login cancelled by a logout"));
}

// The text of a named operation's failure (a time-out or an operation's own exception).
QString failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("unknown failure");
  }
}

}  // namespace

AuthService::AuthService(ApiService& api, StorageService& storage, AppState& appState,
                         AsyncOperationManager& operations, Log& log, QObject* parent)
    : QObject(parent), api_(api), storage_(storage), appState_(appState), operations_(operations), log_(log) {}

// The fields change only after the credentials are stored, so a refused login or a failed save
// leaves the state in memory as it was. If `context` is destroyed meanwhile, the login still
// completes, but `done` is not called.
void AuthService::login(const QString& username, const QString& password, bool remember, const QString& domain,
                        QObject* context, ApiDone<UserInfo> done) {
  QPointer<QObject> caller(context);
  const auto fail = [this, caller, done](const ApiException& error) {
    log_.error(kModule, QStringLiteral("Login failed"), error.toString());
    if (caller) done(ApiResult<UserInfo>::failure(error));
  };
  // A logout after this start voids the login: what it still learns or stores is not taken.
  const quint64 generation = generation_;
  // Returns true after it has already answered the caller, so the code that asks must simply
  // return; calling `done` again would answer twice.
  const auto voided = [this, generation, caller, done] {
    if (generation == generation_) return false;
    log_.info(kModule, QStringLiteral("Login cancelled: logged out while it ran"));
    if (caller) done(ApiResult<UserInfo>::failure(loginCancelled()));
    return true;
  };
  // Saved before the request is sent, so it stays stored even if the login is then refused. An
  // empty domain leaves the earlier one in place.
  if (!domain.isEmpty() && !storage_.setString(kDomainKey, domain)) {
    const ApiException error = storageFailure(QStringLiteral("Failed to save the domain"));
    QMetaObject::invokeMethod(this, [fail, error] { fail(error); }, Qt::QueuedConnection);
    return;
  }
  const BackendPassword encrypted = BackendPassword::fromPlain(password);
  api_.login(username, encrypted, this, [=, this](ApiResult<UserInfo> answer) {
    if (voided()) return;
    if (!answer.ok()) return fail(answer.error());
    const UserInfo user = answer.value();
    // The backend's best server belongs to this answer; read it before anything else can log in.
    const std::optional<Server> best = api_.getBestServerFromLoginResponse();
    saveCredentials(username, encrypted, remember, generation, [=, this](const QString& failure) {
      // Asked before the failure is looked at: a logout during the save also makes the save fail,
      // and the caller should hear "cancelled", not a storage error.
      if (voided()) return;
      if (!failure.isEmpty()) return fail(storageFailure(failure));
      username_ = username;
      password_ = password;
      backendPassword_ = encrypted;
      if (!domain.isEmpty()) domain_ = domain;
      remember_ = remember;
      bestServer_ = best;
      if (best) {
        appState_.selectServer(*best, ServerSelectionSource::BackendPush);
        log_.info(kModule, QStringLiteral("Best server selected: ") + best->name + QStringLiteral(" (") +
                               QString::number(best->ping) + QStringLiteral("ms)"));
      } else {
        log_.warning(kModule, QStringLiteral("No best_server found in login response"));
      }
      // Set before changed() is emitted, like the fields and the selected server, so listeners see
      // the finished state. A login without a best server gets here too.
      autoConnectPending_ = true;
      Q_EMIT changed();
      if (caller) done(ApiResult<UserInfo>::success(user));
    });
  });
}

// Writes the user name, then the password, then the remember flag, and stops at the first failure
// without undoing earlier writes. `done` gets an empty text on success. Without `remember` the
// stored password is removed, but the name is still saved.
void AuthService::saveCredentials(const QString& username, const BackendPassword& password, bool remember,
                                  quint64 generation, std::function<void(QString)> done) {
  const QString name = QStringLiteral("save_auth_data_") + username;
  const bool started = operations_.executeNonBlocking<void>(
      [this, username, password, remember, generation](AsyncOperationManager::OperationPromise<void> promise) {
        auto fail = [promise](const char* cause) mutable {
          promise.fail(std::make_exception_ptr(std::runtime_error(cause)));
        };
        // After a logout nothing more is written, so the logout's removal stays the last word.
        auto cancelled = [this, generation, promise]() mutable {
          if (generation == generation_) return false;
          promise.fail(std::make_exception_ptr(OperationCancelledException()));
          return true;
        };
        if (cancelled()) return;
        if (!storage_.setString(kUsernameKey, username)) return fail("Failed to save the user name");
        const auto written = [this, remember, promise, fail, cancelled](bool ok) mutable {
          // Checked again because a logout may have come while the secure storage was at work; the
          // flag would otherwise be written after the logout.
          if (cancelled()) return;
          if (!ok) return fail("Failed to update the remembered password");
          if (!storage_.setBool(kRememberKey, remember)) return fail("Failed to save the remember flag");
          promise.finish();
        };
        if (remember) {
          storage_.setSecureString(kPasswordKey, password.encrypted(), this, written);
        } else {
          storage_.removeSecureString(kPasswordKey, this, written);
        }
      },
      name, kStorageLimit,
      [done](OperationResult<void> result) {
        if (result.hasValue()) return done(QString());
        done(QStringLiteral("Failed to save credentials: ") +
             (result.hasFailed() ? failureText(result.failure()) : QStringLiteral("cancelled")));
      });
  // An operation that did not start is answered here, queued, so `done` does not run inside this
  // call.
  if (!started) {
    QMetaObject::invokeMethod(
        this, [done] { done(QStringLiteral("Failed to save credentials: already being saved")); },
        Qt::QueuedConnection);
  }
}

void AuthService::logout(QObject* context, std::function<void(bool)> done) {
  // Raised before anything else, so that callbacks of a login still running find themselves void
  // from here on.
  ++generation_;
  username_.clear();
  password_.clear();
  backendPassword_ = BackendPassword::fromEncrypted(QString());
  bestServer_.reset();
  autoConnectPending_ = false;
  // Emitted before storage is touched: listeners see the logged-out state without waiting for the
  // removal, and even if it fails.
  Q_EMIT changed();

  // Without a context the service stands in for it; a null pointer here would look like a
  // destroyed caller and `done` would be skipped.
  QPointer<QObject> caller(context ? context : this);
  const auto finish = [this, caller, done](bool ok) {
    if (!ok) log_.error(kModule, QStringLiteral("Failed to clear stored credentials"));
    if (caller && done) done(ok);
  };
  const bool started = operations_.executeNonBlocking<void>(
      [this](AsyncOperationManager::OperationPromise<void> promise) {
        storage_.removeSecureString(kPasswordKey, this, [this, promise](bool removed) mutable {
          // The flag is removed only once the password is gone. If either removal fails, the
          // logout reports false, though memory stays cleared.
          if (removed && storage_.remove(kRememberKey)) return promise.finish();
          promise.fail(std::make_exception_ptr(std::runtime_error("Failed to remove the stored credentials")));
        });
      },
      QStringLiteral("clear_auth_data"), kStorageLimit,
      [finish](OperationResult<void> result) { finish(result.hasValue()); });
  if (!started) QMetaObject::invokeMethod(this, [finish] { finish(false); }, Qt::QueuedConnection);
}

// Signals only a real change, so a listener may call this from changed() without setting off an
// endless round.
void AuthService::clearAutoConnectPending() {
  if (!autoConnectPending_) return;
  autoConnectPending_ = false;
  Q_EMIT changed();
}

}  // namespace zelvane::client
