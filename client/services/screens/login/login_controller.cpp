/*
 * Drives the login form from the choice of a domain to the main screen. After the domain step,
 * login() runs a chain of asynchronous calls: update check, backend start or clean-up, server list
 * address, health wait, event channel, routing, server list, IP filter and authentication, each
 * begun from the answer to the one before. The chain shares the form's fields and generation_,
 * which open() and close() advance; a callback holding an older number stops, so a closed screen
 * is not changed by late answers. A step that must succeed ends in fail(), while optional ones log
 * a warning and go on.
 */
#include "services/screens/login/login_controller.h"

#include "services/api/api_service.h"
#include "services/auth/auth_service.h"
#include "services/cloud/domain_validator.h"
#include "services/config/simple_encryptor.h"
#include "services/config/storage_service.h"
#include "services/connection/unified_server_service.h"
#include "services/provisioning/domain_history_service.h"
#include "services/provisioning/server_list_manager.h"
#include "services/routing/routing_settings_model.h"
#include "services/routing/routing_settings_service.h"
#include "services/screens/login/login_layout.h"

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("LoginScreen");
const QString kDomainKey = QStringLiteral("domain");
const QString kUsernameKey = QStringLiteral("username");
const QString kPasswordKey = QStringLiteral("password");
const QString kRememberKey = QStringLiteral("remember_credentials");

}  // namespace

// isEnglish is called without a check whenever a message is built, so it must hold a callable
// function.
LoginController::LoginController(Services services, Steps steps, std::function<bool()> isEnglish,
                                 QString defaultServerListAddress, QObject* parent)
    : QObject(parent),
      s_(services),
      steps_(std::move(steps)),
      isEnglish_(std::move(isEnglish)),
      defaultServerListAddress_(std::move(defaultServerListAddress)) {}

// An unchanged value sends no signal, so a view that writes back what it has just been told does
// not loop. The text is kept as typed; trimming happens where it is used.
void LoginController::setDomain(const QString& domain) {
  if (domain_ == domain) return;
  domain_ = domain;
  Q_EMIT changed();
}

void LoginController::setUsername(const QString& username) {
  if (username_ == username) return;
  username_ = username;
  Q_EMIT changed();
}

void LoginController::setPassword(const QString& password) {
  if (password_ == password) return;
  password_ = password;
  Q_EMIT changed();
}

void LoginController::setRemember(bool remember) {
  if (remember_ == remember) return;
  remember_ = remember;
  Q_EMIT changed();
}

QString LoginController::message(LoginMessage which, const QString& detail) const {
  return loginMessage(which, isEnglish_(), detail);
}

QString LoginController::friendly(const ApiException& error) const {
  return error.getUserFriendlyMessage(isEnglish_() ? MessageLanguage::English : MessageLanguage::Chinese);
}

// The text is set before finish() so that its one changed() signal announces both the error and
// the end of loading.
void LoginController::fail(quint64 generation, const QString& text) {
  if (!current(generation)) return;
  errorText_ = text;
  finish(generation);
}

void LoginController::finish(quint64 generation) {
  if (!current(generation)) return;
  loading_ = false;
  Q_EMIT changed();
}

// Starts a new visit: the generation moves first, which cuts off callbacks of the last one, then
// the form is emptied and filled from storage. The password arrives later, so the automatic login
// is tested only once that read has settled.
void LoginController::open() {
  const quint64 generation = ++generation_;
  // Reading the flag also clears it, so one logout affects one opening.
  const bool fromLogout = std::exchange(fromLogout_, false);
  step_ = 0;
  loading_ = false;
  errorText_.clear();
  domain_.clear();
  username_.clear();
  password_.clear();
  remember_ = false;
  showPassword_ = false;
  selectedEntry_ = -1;
  serverListUrl_.clear();
  historyOpen_ = false;
  loadHistory();

  if (fromLogout) {
    s_.log.info(kModule, QStringLiteral("Detected creation from logout flow, force clearing password data"));
    clearStoredPassword(generation);
  }
  domain_ = s_.storage.getString(kDomainKey).value_or(QString());
  // A stored domain skips the domain step, but serverListUrl_ is still empty then;
  // ensureServerList() fetches it during login.
  if (!domain_.isEmpty()) step_ = 1;
  username_ = s_.storage.getString(kUsernameKey).value_or(QString());
  Q_EMIT changed();

  // After a logout the stored password is not read even if remembering was on, so its removal,
  // still under way, cannot race with a read.
  if (!s_.storage.getBool(kRememberKey).value_or(false) || fromLogout) {
    testAutoLogin(generation);
    return;
  }
  s_.storage.getSecureString(kPasswordKey, this, [this, generation](std::optional<QString> stored) {
    if (!current(generation)) return;
    if (stored && !stored->isEmpty()) {
      const QString plain = SimpleEncryptor().decrypt(*stored);
      // An empty result counts as a failed decryption. It falls through to the clearing below, so
      // the unusable value is not tried again at the next opening.
      if (!plain.isEmpty()) {
        password_ = plain;
        remember_ = true;
        Q_EMIT changed();
        return testAutoLogin(generation);
      }
      s_.log.error(kModule, QStringLiteral("Failed to decrypt saved password: "),
                   QStringLiteral("not a password of this device"));
    }
    clearStoredPassword(generation);
    testAutoLogin(generation);
  });
}

// The fields and the remember flag go at once, the secure entry later. With the flag gone, open()
// does not read the password even if that removal fails.
void LoginController::clearStoredPassword(quint64 generation) {
  password_.clear();
  remember_ = false;
  Q_EMIT changed();
  s_.storage.remove(kRememberKey);
  s_.storage.removeSecureString(kPasswordKey, this, [this, generation](bool removed) {
    if (!removed && current(generation)) s_.log.warning(kModule, QStringLiteral("Failed to clear saved password"));
  });
}

// Runs after the stored values are in place. Without a shouldAutoLogin step it does nothing.
void LoginController::testAutoLogin(quint64 generation) {
  if (!steps_.shouldAutoLogin) return;
  steps_.shouldAutoLogin(this, [this, generation](bool wanted) {
    if (!current(generation)) return;
    const QString domain = domain_.trimmed();
    // The fields are read when the answer comes, not when the question was asked, so edits made
    // meanwhile count. The default server list address is not accepted as a domain here.
    if (!wanted || domain.isEmpty() || domain == defaultServerListAddress_ || username_.trimmed().isEmpty() ||
        password_.isEmpty() || !remember_) {
      s_.log.info(kModule, QStringLiteral("Auto-login conditions not met"));
      return;
    }
    s_.log.info(kModule, QStringLiteral("Auto-login in 500 ms"));
    s_.clock.startTimer(kAutoLoginDelay, [this, generation] {
      // Checked again after the pause: the screen may have closed, or the user may have pressed
      // login, in which case loading_ keeps a second chain from starting.
      if (current(generation) && !loading_) login();
    });
  });
}

// Advancing the generation abandons any running chain without cancelling its calls; their answers
// are dropped on arrival. The typed fields stay until the next open().
void LoginController::close() {
  ++generation_;
  loading_ = false;
  historyOpen_ = false;
  Q_EMIT historyChanged();
}

// Returns to the domain step with domain_ kept, so the user edits the former name.
void LoginController::changeDomain() {
  step_ = 0;
  errorText_.clear();
  Q_EMIT changed();
}

void LoginController::toggleShowPassword() {
  showPassword_ = !showPassword_;
  Q_EMIT changed();
}

void LoginController::selectEntry(int entry) {
  // Accepts only -1, 4 and 5; another number changes nothing and sends no signal. Choosing the
  // same entry again still sends entrySelected().
  if (entry != -1 && entry != 4 && entry != 5) return;
  selectedEntry_ = entry;
  Q_EMIT changed();
  Q_EMIT entrySelected();
}

void LoginController::loadHistory() {
  history_ = s_.history.getDomainList();
  Q_EMIT historyChanged();
}

// Reloads first, so the list is current when it appears.
void LoginController::openHistory() {
  loadHistory();
  historyOpen_ = true;
  Q_EMIT historyChanged();
}

void LoginController::closeHistory() {
  if (!historyOpen_) return;
  historyOpen_ = false;
  Q_EMIT historyChanged();
}

// The domain must be set before next(), which reads it from the field and starts the lookup as if
// it had been typed.
void LoginController::chooseHistoryDomain(const QString& domain) {
  setDomain(domain);
  closeHistory();
  next();
}

void LoginController::removeHistoryDomain(const QString& domain) {
  s_.history.removeDomain(domain);
  loadHistory();
  if (history_.isEmpty()) closeHistory();
}

double LoginController::formWidth(double windowWidth, double windowHeight) {
  return LoginLayout::formWidth(windowWidth, windowHeight);
}

QRectF LoginController::historyPlacement(const QRectF& input, double windowHeight, double keyboardHeight) {
  return LoginLayout::historyPlacement(input, windowHeight, keyboardHeight);
}

// Checks the typed domain, looks it up and moves to the credentials step. A failed lookup leaves
// step_ as it was, with the error shown.
void LoginController::next() {
  const QString domain = domain_.trimmed();
  if (domain.isEmpty()) {
    errorText_ = message(LoginMessage::EmptyDomain);
    Q_EMIT changed();
    return;
  }
  // Validation reports by exception and comes before loading_ is set, so a malformed name ends
  // here with no request sent.
  try {
    DomainValidator::validate(domain, isEnglish_() ? MessageLanguage::English : MessageLanguage::Chinese);
  } catch (const ApiException& invalid) {
    errorText_ = friendly(invalid);
    Q_EMIT changed();
    return;
  }
  // The number is taken, not advanced: it marks the visit, and several requests within one visit
  // share it.
  const quint64 generation = generation_;
  loading_ = true;
  errorText_.clear();
  Q_EMIT changed();
  s_.log.info(kModule, QStringLiteral("Looking up domain: ") + domain);
  s_.domains.initializeDomainConfig(domain, this, [this, generation](const ApiResult<ServerListResult>& result) {
    if (!current(generation)) return;
    if (!result.ok()) {
      s_.log.error(kModule, QStringLiteral("Domain lookup failed"), result.error().toString());
      return fail(generation, friendly(result.error()));
    }
    const ServerListResult& found = result.value();
    // After a fuzzy match the field shows the full name. Storage and history take the full name in
    // either case.
    if (found.isFuzzyMatch) domain_ = found.completeDomain;
    s_.storage.setString(kDomainKey, found.completeDomain);
    if (!s_.history.addDomain(found.completeDomain)) s_.log.warning(kModule, QStringLiteral("Failed to add domain to history"));
    loadHistory();
    // Kept so that login() can skip a second lookup of the same domain.
    serverListUrl_ = found.serverListUrl;
    step_ = 1;
    s_.log.info(kModule, QStringLiteral("Domain set up: ") + found.completeDomain);
    finish(generation);
  });
}

// Both fields are tested trimmed, so blanks alone are refused, but the password is later sent
// exactly as typed, outer spaces included.
void LoginController::login() {
  if (username_.trimmed().isEmpty()) {
    errorText_ = message(LoginMessage::EmptyUsername);
    Q_EMIT changed();
    return;
  }
  if (password_.trimmed().isEmpty()) {
    errorText_ = message(LoginMessage::EmptyPassword);
    Q_EMIT changed();
    return;
  }
  const quint64 generation = generation_;
  loading_ = true;
  errorText_.clear();
  Q_EMIT changed();
  s_.log.info(kModule, QStringLiteral("Login started for domain: ") + domain_.trimmed());
  steps_.updateCheck(this, domain_.trimmed(), [this, generation](bool mayGoOn) {
    if (!current(generation)) return;
    if (!mayGoOn) {
      s_.log.info(kModule, QStringLiteral("Login stopped for an update"));
      // Being stopped for an update is not an error: loading ends and no message is set.
      return finish(generation);
    }
    s_.api.healthCheck(this, [this, generation](bool healthy) {
      if (!current(generation)) return;
      // This check only leaves a trace in the log. ensureBackend() makes its own and acts on that
      // result.
      if (!healthy) s_.log.warning(kModule, QStringLiteral("Backend API health check failed before login"));
      // The login waits for the branding check to finish but does not use its result.
      s_.serverLists.checkAndUpdateBranding(domain_.trimmed(), this, [this, generation](const QString&) {
        if (current(generation)) ensureBackend(generation);
      });
    });
  });
}

// Brings the backend to a known state. A running one is told to disconnect, a silent one is
// started, and both paths meet in the API client's initialization.
void LoginController::ensureBackend(quint64 generation) {
  s_.api.healthCheck(this, [this, generation](bool running) {
    if (!current(generation)) return;
    // Captured by value in the callbacks below, because this function has returned by the time
    // they run.
    const auto initialize = [this, generation] {
      s_.api.initialize(this, [this, generation](bool ready) {
        if (!current(generation)) return;
        if (!ready) s_.log.warning(kModule, QStringLiteral("API client initialization returned false"));
        ensureServerList(generation);
      });
    };
    if (running) {
      // The backend may hold a tunnel of a former session.
      s_.log.info(kModule, QStringLiteral("Backend running, sending disconnect for a clean state"));
      s_.api.disconnect(this, [this, generation, initialize](const ApiResult<void>& result) {
        if (!current(generation)) return;
        if (!result.ok()) s_.log.warning(kModule, QStringLiteral("Disconnect before login failed: ") + result.error().toString());
        initialize();
      });
      return;
    }
    s_.log.info(kModule, QStringLiteral("Backend not answering, starting it"));
    steps_.startBackend(this, [this, generation, initialize](bool ready, std::optional<ApiException> refusal) {
      if (!current(generation)) return;
      if (!ready) {
        s_.log.error(kModule, QStringLiteral("Backend start failed"));
        // A refusal that carries its own reason is shown in preference to the general message.
        return fail(generation, refusal ? friendly(*refusal) : message(LoginMessage::BackendNotStarted));
      }
      initialize();
    });
  });
}

// Uses the address found by next(). When open() jumped straight to the credentials from a stored
// domain there is none yet, and the lookup happens here.
void LoginController::ensureServerList(quint64 generation) {
  const QString domain = domain_.trimmed();
  if (!serverListUrl_.isEmpty()) return waitForBackend(generation, kHealthChecks);
  if (domain.isEmpty()) return fail(generation, message(LoginMessage::LoginFailed, message(LoginMessage::EmptyDomain)));
  s_.domains.initializeDomainConfig(domain, this, [this, generation](const ApiResult<ServerListResult>& result) {
    if (!current(generation)) return;
    if (!result.ok()) {
      s_.log.error(kModule, QStringLiteral("Domain lookup at login failed"), result.error().toString());
      return fail(generation, message(LoginMessage::LoginFailed, friendly(result.error())));
    }
    serverListUrl_ = result.value().serverListUrl;
    if (result.value().isFuzzyMatch) {
      domain_ = result.value().completeDomain;
      s_.storage.setString(kDomainKey, domain_);
      Q_EMIT changed();
    }
    waitForBackend(generation, kHealthChecks);
  });
}

// `left` includes the current check: with 3 there are up to three checks and two pauses, and the
// third failure ends the login.
void LoginController::waitForBackend(quint64 generation, int left) {
  s_.api.healthCheck(this, [this, generation, left](bool healthy) {
    if (!current(generation)) return;
    if (healthy) {
      // The event channel is not required at this point, so a failed connection is logged and the
      // chain continues.
      steps_.connectEvents(this, [this, generation](bool connected) {
        if (!current(generation)) return;
        if (!connected) s_.log.warning(kModule, QStringLiteral("WebSocket connection failed, will retry after login"));
        syncRouting(generation);
      });
      return;
    }
    if (left <= 1) {
      s_.log.error(kModule, QStringLiteral("Backend health check failed"));
      return fail(generation, message(LoginMessage::BackendNotAnswering));
    }
    s_.clock.startTimer(kHealthCheckPause, [this, generation, left] {
      if (current(generation)) waitForBackend(generation, left - 1);
    });
  });
}

// Settings stored for the domain win over those loaded without one. With neither, nothing is sent,
// and a failed sync does not stop the login.
void LoginController::syncRouting(quint64 generation) {
  std::unique_ptr<RoutingSettingsModel> settings = s_.routing.loadRoutingSettings(domain_.trimmed());
  if (!settings) settings = s_.routing.loadRoutingSettings();
  if (!settings) {
    s_.log.info(kModule, QStringLiteral("No stored routing settings, the backend keeps its default"));
    return reloadServerList(generation);
  }
  s_.routing.syncRoutingSettingsToBackend(*settings, this, [this, generation](const ApiResult<void>& result) {
    if (!current(generation)) return;
    if (!result.ok()) s_.log.warning(kModule, QStringLiteral("Routing settings sync failed: ") + result.error().toString());
    reloadServerList(generation);
  });
}

// Needs the lookup result that the server list manager has cached for this domain, and a service
// type within it. Lacking either, or when the reload fails, the login ends, since this step is not
// optional.
void LoginController::reloadServerList(quint64 generation) {
  const QString domain = domain_.trimmed();
  const std::optional<LookupResult> cached = s_.serverLists.getCachedLookupResult(domain);
  if (!cached) {
    return fail(generation, message(LoginMessage::ServerListReloadFailed,
                                    QStringLiteral("Domain config not cached for: ") + domain));
  }
  if (cached->serviceType.isEmpty()) {
    return fail(generation, message(LoginMessage::ServerListReloadFailed,
                                    QStringLiteral("No service type for domain: ") + domain));
  }
  s_.serverLists.reloadServerListOnBackend(domain, cached->serviceType, this,
                                           [this, generation](const ApiResult<void>& result) {
                                             if (!current(generation)) return;
                                             if (!result.ok()) return fail(generation, friendly(result.error()));
                                             reloadIpFilter(generation);
                                           });
}

// Domains without IP filter support go straight to authentication, and a failed reload goes there
// too, so the filter cannot block a login.
void LoginController::reloadIpFilter(quint64 generation) {
  const QString domain = domain_.trimmed();
  if (!s_.serverLists.hasIpFilterSupport(domain)) return authenticate(generation);
  s_.serverLists.resetDownloadState(domain);
  s_.serverLists.reloadIpFilterOnBackend(domain, this, [this, generation, domain](const ApiResult<void>& result) {
    if (!current(generation)) return;
    if (!result.ok()) {
      s_.log.warning(kModule, QStringLiteral("IP filter reload failed, continuing without: ") + result.error().toString());
      return authenticate(generation);
    }
    s_.routing.updateIpFilterConfigStatus(domain, this, [this, generation, domain](bool updated) {
      if (!current(generation)) return;
      if (!updated) s_.log.warning(kModule, QStringLiteral("IP filter status update failed"));
      // Read after the status update has answered, then saved under the domain, before
      // authentication starts.
      std::unique_ptr<RoutingSettingsModel> settings = s_.routing.getRoutingSettings(domain);
      s_.routing.saveRoutingSettings(*settings, domain);
      authenticate(generation);
    });
  });
}

// Domain and username are captured as sent, so later steps and log lines use them even if the
// fields are edited while the request runs.
void LoginController::authenticate(quint64 generation) {
  const QString domain = domain_.trimmed();
  const QString username = username_.trimmed();
  s_.auth.login(username, password_, remember_, domain, this,
                [this, generation, domain, username](const ApiResult<UserInfo>& result) {
                  if (!current(generation)) return;
                  if (!result.ok()) {
                    s_.log.error(kModule, QStringLiteral("Login failed"), result.error().toString());
                    return fail(generation, friendly(result.error()));
                  }
                  s_.log.info(kModule, QStringLiteral("Login succeeded for user: ") + username);
                  // Runs as soon as the credentials are accepted, before the domain's routing
                  // settings are applied, and may be left unset.
                  if (steps_.afterLogin) steps_.afterLogin(username);
                  s_.routing.updateRoutingSettingsForDomain(
                      s_.routingModel, domain, this, [this, generation](const ApiResult<void>& routed) {
                        if (!current(generation)) return;
                        // The user is already signed in here, so a routing failure is only logged
                        // and the main screen still opens.
                        if (!routed.ok()) {
                          s_.log.warning(kModule,
                                         QStringLiteral("Routing settings for the domain failed: ") +
                                             routed.error().toString());
                        }
                        // Loading ends while the generation is still current; if showMain() led to
                        // close(), a later finish() would return without effect.
                        finish(generation);
                        steps_.showMain();
                      });
                });
}

}  // namespace zelvane::client
