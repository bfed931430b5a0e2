/*
 * Supplies the user page's texts and runs its logout as a chain. logout() switches to the login
 * screen, a zero timer then leads to disconnectFirst() or straight to signOut(), and finish() ends
 * it. The steps hand over through callbacks and timers, and loggingOut_ stays set from the start
 * to finish(), so a second logout cannot begin in between.
 */
#include "user_screen_model.h"

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("UserScreen");

}  // namespace

UserScreenModel::UserScreenModel(AuthService& auth, AppState& state, ConnectionManager& connection,
                                 ClearSession clearSession, OpenLogin openLogin, std::function<QString()> deviceId,
                                 Clock& clock, Log& log, std::function<bool()> isEnglish, QObject* parent)
    : QObject(parent),
      auth_(auth),
      state_(state),
      connection_(connection),
      clearSession_(std::move(clearSession)),
      openLogin_(std::move(openLogin)),
      deviceId_(std::move(deviceId)),
      clock_(clock),
      log_(log),
      isEnglish_(std::move(isEnglish)) {
  connect(&auth, &AuthService::changed, this, &UserScreenModel::changed);
  connect(&state, &AppState::changed, this, &UserScreenModel::changed);
}

QString UserScreenModel::logoutMessage() const {
  if (!logoutDisconnects()) return english() ? QStringLiteral("Are you sure you want to logout?") : QStringLiteral("确定要登出吗？");
  return english() ? QStringLiteral("Are you sure you want to logout?\n\nNote: Current connection will be automatically "
                                    "disconnected.")
                   : QStringLiteral("确定要登出吗？\n\n注意：当前连接将会自动断开。");
}

QString UserScreenModel::logoutConfirmText() const {
  if (!logoutDisconnects()) return english() ? QStringLiteral("Exit") : QStringLiteral("退出");
  return english() ? QStringLiteral("Disconnect and Exit") : QStringLiteral("断开并退出");
}

QString UserScreenModel::connectedServerName() const {
  const QString name = state_.currentServerName();
  if (!name.isEmpty()) return name;
  return english() ? QStringLiteral("Unknown server") : QStringLiteral("未知服务器");
}

void UserScreenModel::logout() {
  if (loggingOut_) return;
  loggingOut_ = true;
  Q_EMIT changed();
  // Read once here and carried into the timer, because the reset in the fallback below may change
  // the status that logoutDisconnects() looks at.
  const bool disconnect = logoutDisconnects();
  log_.info(kModule, disconnect ? QStringLiteral("Logout confirmed, disconnecting first")
                                : QStringLiteral("Logout confirmed"));
  // The login screen first, so the user does not wait for the steps below.
  if (!openLogin_()) {
    log_.error(kModule, QStringLiteral("Failed to show the login screen after logout"));
    state_.reset();
    openLogin_();
  }
  clock_.startTimer(std::chrono::milliseconds::zero(), [this, disconnect] {
    if (disconnect) {
      disconnectFirst();
    } else {
      signOut();
    }
  });
}

void UserScreenModel::disconnectFirst() {
  state_.updateConnectionStatus(ConnectionStatus::Disconnecting, kDisconnectingMessage);
  connection_.disconnect([this](bool accepted) {
    if (!accepted) log_.warning(kModule, QStringLiteral("Disconnect before logout failed, logging out anyway"));
    // Runs whether or not the disconnect was accepted, since signOut() is the way to finish(),
    // which clears loggingOut_.
    clock_.startTimer(kDisconnectPause, [this] { signOut(); });
  });
}

void UserScreenModel::signOut() {
  auth_.logout(this, [this](bool removed) {
    if (!removed) log_.warning(kModule, QStringLiteral("Failed to remove the stored credentials on logout"));
    // Waits for the answer of auth_.logout() but not for a good one: a failed removal is logged
    // and the reset still follows.
    state_.reset();
    clearSession_([this](bool cleared) {
      if (!cleared) log_.warning(kModule, QStringLiteral("Failed to clear the session data on logout"));
      finish();
    });
  });
}

void UserScreenModel::finish() {
  // Cleared before the signals, so a listener that reads loggingOut() sees false and a listener of
  // loggedOut() can start a new logout.
  loggingOut_ = false;
  log_.info(kModule, QStringLiteral("Logout completed"));
  Q_EMIT changed();
  Q_EMIT loggedOut();
}

}  // namespace zelvane::client
