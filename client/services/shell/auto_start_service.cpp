/*
 * Keeps the operating system's auto start entry for this executable and a stored preference in
 * step, and decides from them whether to log in automatically. The system entry has the last word
 * on reading: its state is queried, and the preference is overwritten where it differs. On a
 * change the order is reversed: the preference is stored first, then the entry is added or removed
 * and queried again to confirm the result. The auto login decision starts with such a read, so it
 * can itself change both the preference and the entry.
 */
#include "services/shell/auto_start_service.h"

#include <QPointer>
#include <QTimer>

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("AutoStart");

QString Flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

AutoStartService::AutoStartService(Log& log, StorageService& storage, AutoStartEntry& entry, QString executable,
                                   QObject* parent)
    : QObject(parent), log_(log), storage_(storage), entry_(entry), executable_(std::move(executable)) {}

// Not a pure query: an entry that points to another program is rewritten for this executable, and
// the answer is then whether that rewrite was confirmed.
bool AutoStartService::systemEnabled() {
  const QString system = entry_.systemName();
  switch (entry_.query(executable_)) {
    case AutoStartEntry::State::Missing:
    case AutoStartEntry::State::Disabled:
      log_.info(kModule, system + QStringLiteral(" auto start is disabled"));
      return false;
    case AutoStartEntry::State::ThisProgram:
      log_.info(kModule, system + QStringLiteral(" auto start is enabled"));
      return true;
    case AutoStartEntry::State::OtherProgram:
      log_.info(kModule, system + QStringLiteral(" auto start entry exists but path mismatch"));
      // Enabled only once the rewrite is confirmed: the other copy must not be what starts.
      return enableSystem();
    // Leaves the switch for the error line below, so an entry that cannot be read counts as not
    // enabled.
    case AutoStartEntry::State::Unreadable:
      break;
  }
  log_.error(kModule, QStringLiteral("Failed to check ") + system + QStringLiteral(" auto start status"));
  return false;
}

// "enable" or "disable": its end, as the log tells it. True without a failure.
bool AutoStartService::reportChange(const QString& action, const QString& failure) {
  if (!failure.isEmpty()) {
    log_.error(kModule, QStringLiteral("Failed to %1 %2 auto start").arg(action, entry_.systemName()), failure);
    log_.error(kModule, QStringLiteral("Failed to %1 system auto start").arg(action), failure);
    return false;
  }
  // The "d" after the placeholder completes the word: "enable" gives "System auto start enabled",
  // "disable" gives "System auto start disabled".
  log_.info(kModule, QStringLiteral("System auto start %1d").arg(action));
  return true;
}

bool AutoStartService::enableSystem() {
  const QString system = entry_.systemName();
  log_.info(kModule, QStringLiteral("Adding ") + system + QStringLiteral(" auto start entry for: ") + executable_);
  const AutoStartEntry::Change change = entry_.enable(executable_);
  QString failure;
  if (!change.ok()) {
    failure = QStringLiteral("Failed to add auto start entry: ") + change.error.trimmed();
  } else {
    log_.info(kModule, system + QStringLiteral(" auto start entry added successfully"));
    // Read back as it is, without a second rewrite.
    if (entry_.query(executable_) != AutoStartEntry::State::ThisProgram) {
      failure = QStringLiteral("Auto start entry was added but verification failed");
    }
  }
  return reportChange(QStringLiteral("enable"), failure);
}

bool AutoStartService::disableSystem() {
  const QString system = entry_.systemName();
  log_.info(kModule, QStringLiteral("Removing ") + system + QStringLiteral(" auto start entry"));
  const AutoStartEntry::Change change = entry_.disable();
  QString failure;
  switch (change.outcome) {
    case AutoStartEntry::Change::Outcome::Done:
      log_.info(kModule, system + QStringLiteral(" auto start entry removed successfully"));
      break;
    case AutoStartEntry::Change::Outcome::AlreadyDone:
      log_.info(kModule, system + QStringLiteral(" auto start entry was already removed"));
      break;
    case AutoStartEntry::Change::Outcome::Failed:
      failure = QStringLiteral("Failed to delete auto start entry: ") + change.error.trimmed();
      break;
  }
  if (failure.isEmpty()) {
    // Checked after AlreadyDone as well as Done. Missing, Disabled and Unreadable all pass; only
    // an entry that would still start a program turns the removal into a failure.
    const AutoStartEntry::State state = entry_.query(executable_);
    if (state == AutoStartEntry::State::ThisProgram || state == AutoStartEntry::State::OtherProgram) {
      failure = QStringLiteral("Auto start entry was deleted but still exists");
    }
  }
  return reportChange(QStringLiteral("disable"), failure);
}

bool AutoStartService::getAutoStartSetting() {
  // A preference that was never stored reads as false, so it is first written here when the system
  // entry turns out to be enabled.
  const bool stored = storage_.getBool(kPreference).value_or(false);
  const bool enabled = systemEnabled();
  // Writes only on a difference: stored true with a missing entry becomes false. If the write
  // fails, the system's state is still returned and the next call tries again.
  if (stored != enabled) {
    if (storage_.setBool(kPreference, enabled)) {
      log_.info(kModule, QStringLiteral("Synced local setting with system setting: ") + Flag(enabled));
    } else {
      log_.error(kModule, QStringLiteral("Failed to load auto start setting"),
                 QStringLiteral("the preference could not be stored"));
    }
  }
  log_.info(kModule, QStringLiteral("Auto start setting loaded: ") + Flag(enabled));
  return enabled;
}

bool AutoStartService::setAutoStartSetting(bool enabled) {
  // Stored before the system is touched, so a failed write returns with the entry unchanged.
  if (!storage_.setBool(kPreference, enabled)) {
    log_.error(kModule, QStringLiteral("Failed to save auto start setting"),
               QStringLiteral("Failed to set auto start: the preference could not be stored"));
    return false;
  }
  // The outcome of the system change goes to the log only; the return value speaks for the stored
  // preference. The next getAutoStartSetting() brings the preference back to what the system
  // reports.
  if (enabled) {
    enableSystem();
  } else {
    disableSystem();
  }
  log_.info(kModule, QStringLiteral("Auto start setting saved: ") + Flag(enabled));
  return true;
}

// `done` must not be null, as it is called without a check.
void AutoStartService::shouldAutoLogin(QObject* context, std::function<void(bool)> done) {
  const bool autoStart = getAutoStartSetting();
  if (!autoStart) {
    log_.debug(kModule, QStringLiteral("Auto start is disabled, skipping auto login"));
    // Posted to the event loop so that `done` does not run inside this call; Qt drops it if
    // `context` is destroyed first.
    QTimer::singleShot(0, context, [done = std::move(done)] { done(false); });
    return;
  }
  // Read before the password is requested and captured by value, so the answer uses the
  // preferences as they were at the call.
  const bool remember = storage_.getBool(QStringLiteral("remember_credentials")).value_or(false);
  const bool hasUsername = !storage_.getString(QStringLiteral("username")).value_or(QString()).isEmpty();
  log_.debug(kModule, QStringLiteral("Reading remembered credentials: preferences store, password from the secure entry"));
  storage_.getSecureString(
      QStringLiteral("password"), context,
      [this, remember, hasUsername, done = std::move(done)](std::optional<QString> password) {
        // An empty password counts the same as none. The callback logs through `this`, so the
        // service has to be alive when the password arrives.
        const bool hasPassword = password.has_value() && !password->isEmpty();
        const bool answer = remember && hasUsername && hasPassword;
        log_.info(kModule, QStringLiteral("Should auto login: %1 (auto start: true, remember: %2, has username: %3, "
                                          "has password: %4)")
                               .arg(Flag(answer), Flag(remember), Flag(hasUsername), Flag(hasPassword)));
        done(answer);
      });
}

}  // namespace zelvane::client
