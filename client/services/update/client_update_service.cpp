/*
 * Checks for client updates, downloads and verifies the installer, and starts it, keeping one
 * record of the state in current_. Each stage changes that record, saves it to storage where it
 * should survive a restart, and publishes it through updateChanged; callers get their own answer
 * by callback. runningCheck_ and download_ hold the one check and the one download that may be in
 * progress. initialize loads the saved record and arms the timers, and dispose ends what is
 * pending. requests_ is the context object for the service's own callbacks, so destroying it cuts
 * them off.
 */
#include "services/update/client_update_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "services/update/installer_run.h"

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("UpdateService");
const QString kDomainKey = QStringLiteral("domain");

// The version becomes part of a file name, so it must not be able to name another folder:
// "1.4.2-beta" passes, while "../1.4" fails on the slash. The dot names are refused separately
// because the pattern would let them through.
bool isSafeVersion(const QString& version) {
  static const QRegularExpression kSafe(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
  return kSafe.match(version).hasMatch() && version != QLatin1String(".") && version != QLatin1String("..");
}

// The offer of `info` alone (what a check gave), with the given status.
UpdateInfo offerOf(const UpdateInfo& info) {
  UpdateInfo offer = UpdateInfo::fromServiceAnswer(info.toJson());
  offer.status = info.status;
  return offer;
}

// A free function rather than a member, so that callbacks which may outlive the service can still
// read the time from the clock.
QDateTime wallTimeOf(const Clock& clock) {
  const auto since = clock.wallNow().time_since_epoch();
  return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

const QString kDisposed = QStringLiteral("The update service has been disposed");

}  // namespace

// State of the one download in progress. transfer stays 0 until the downloader has been started
// and goes back to 0 when it reports its end.
struct ClientUpdateService::Download {
  QPointer<QObject> context;
  Done done;
  QString path;
  UpdateDownloader::TransferId transfer = 0;
};

// verifier_ and server_ are built from the members parts_ and config_, because the parameters have
// already been moved from.
ClientUpdateService::ClientUpdateService(UpdateConfig config, UpdateServiceParts parts, QObject* parent)
    : UpdateService(parent),
      config_(std::move(config)),
      parts_(std::move(parts)),
      verifier_(parts_.signingKeyPem, parts_.log),
      server_(parts_.http, parts_.security, parts_.clock, parts_.log, parts_.endpoints, config_.timeout),
      requests_(std::make_unique<QObject>()) {}

ClientUpdateService::~ClientUpdateService() { dispose(); }

// Returns nothing on success and the error text for a bad configuration. A repeated call after
// success does nothing, while one after a failure tests the configuration again, since
// initialized_ is set only once it has passed.
std::optional<QString> ClientUpdateService::initialize() {
  if (initialized_) return std::nullopt;
  if (!config_.isValid()) {
    parts_.log.error(kModule, QStringLiteral("Invalid update configuration"));
    return QStringLiteral("Invalid update configuration");
  }
  initialized_ = true;
  if (const std::optional<QString> saved = parts_.storage.getString(UpdateInfo::kPreferenceKey)) {
    current_ = UpdateInfo::fromSavedText(saved->toUtf8());
  }
  cleanupOldFiles();
  if (config_.enableAutoCheck) scheduleCheck(config_.checkInterval, true);
  if (config_.checkOnStartup) scheduleCheck(std::chrono::seconds(5), false);
  return std::nullopt;
}

// A periodic timer fires once and arms its successor with the plain delay, so the random part does
// not add up over the periods. bounded(900) gives 0 to 899 seconds: a one-hour interval fires
// after 60:00 to 74:59 minutes.
void ClientUpdateService::scheduleCheck(std::chrono::milliseconds delay, bool periodic) {
  // Each period gets a further random delay so that clients do not all ask at once.
  const auto spread = periodic ? std::chrono::seconds(QRandomGenerator::global()->bounded(900)) : std::chrono::seconds(0);
  QPointer<QObject> alive(requests_.get());
  timers_.append(parts_.clock.startTimer(delay + spread, [this, alive, periodic, delay] {
    if (!alive) return;
    // The empty domain makes the check use the stored one, and without force the cooldown can
    // still skip it.
    checkForUpdate({}, false, requests_.get(), [](UpdateOutcome, UpdateInfo) {});
    if (periodic) scheduleCheck(delay, true);
  }));
}

QDateTime ClientUpdateService::wallNow() const { return wallTimeOf(parts_.clock); }

// With a 60-minute cooldown, a check at 10:00 holds off one at 10:59 but not one at 11:00. No
// recorded check means no cooldown.
bool ClientUpdateService::withinCooldown() const {
  if (!current_.lastCheckTime) return false;
  const qint64 age = current_.lastCheckTime->msecsTo(wallNow());
  // A last check in the future (a clock set back) does not hold checks off.
  return age >= 0 && age < std::chrono::milliseconds(kCooldown).count();
}

// Silent once disposed_ is set, which lets dispose reuse endDownload without sending signals.
void ClientUpdateService::publish() {
  if (!disposed_) Q_EMIT updateChanged(current_);
}

void ClientUpdateService::save() {
  if (!parts_.storage.setString(UpdateInfo::kPreferenceKey, QString::fromUtf8(current_.toJsonText()))) {
    parts_.log.warning(kModule, QStringLiteral("Failed to save update info"));
  }
}

// Runs call from a zero-delay timer, so callers get their answer after their own call has
// returned. The call is dropped if context has been destroyed by then, or was null from the start.
void ClientUpdateService::later(QObject* context, std::function<void()> call) {
  QPointer<QObject> guard(context);
  parts_.clock.startTimer(std::chrono::milliseconds::zero(), [guard, call = std::move(call)] {
    if (guard) call();
  });
}

// Only one check runs at a time. A caller that comes during a check or within the cooldown gets a
// successful outcome with the record as it stands, not the result of a new request.
void ClientUpdateService::checkForUpdate(const QString& domain, bool forceCheck, QObject* context, CheckDone done) {
  if (disposed_) return later(context, [done, info = current_] { done(UpdateOutcome::failed(kDisposed), info); });
  if (runningCheck_) {
    parts_.log.info(kModule, QStringLiteral("Update check already in progress"));
    return later(context, [done, info = current_] { done(UpdateOutcome::done(), info); });
  }
  if (!forceCheck && withinCooldown()) {
    parts_.log.info(kModule, QStringLiteral("Skipping update check due to 60-minute limit"));
    return later(context, [done, info = current_] { done(UpdateOutcome::done(), info); });
  }
  QPointer<QObject> guard(context);
  // This shared pointer is both the caller's callback and the identity of the check: finishCheck
  // compares it with runningCheck_ to recognise an answer that no longer belongs to the current
  // check.
  runningCheck_ = std::make_shared<CheckDone>([guard, done](UpdateOutcome outcome, UpdateInfo info) {
    if (guard) done(std::move(outcome), std::move(info));
  });
  // Failed checks count for the cooldown too.
  current_.lastCheckTime = wallNow();
  // Saved before the status turns to Checking, so this write does not store a status that would be
  // stale after a restart.
  save();
  current_.status = UpdateStatus::Checking;
  publish();

  QString target = domain;
  if (target.isEmpty()) target = parts_.storage.getString(kDomainKey).value_or(QString());
  const std::shared_ptr<CheckDone> running = runningCheck_;
  if (target.isEmpty()) {
    // Goes through finishCheck like a server error, but from the event loop, so that a missing
    // domain reaches the caller in the same way as a failed request.
    return later(requests_.get(), [this, running] {
      finishCheck(QStringLiteral("User domain is required for update check"), running);
    });
  }
  server_.check(parts_.clientVersion, target, requests_.get(),
                [this, running](UpdateServerClient::Result result) { finishCheck(result, running); });
}

void ClientUpdateService::finishCheck(const UpdateServerClient::Result& result, const std::shared_ptr<CheckDone>& done) {
  // The answer of a check that dispose has ended no longer matches and is dropped.
  if (done != runningCheck_) return;
  // Released before the signal and the callback, so that either may start a new check.
  runningCheck_.reset();
  if (const QString* error = std::get_if<QString>(&result)) {
    parts_.log.error(kModule, QStringLiteral("Update check failed"), *error);
    current_.status = UpdateStatus::Failed;
    current_.errorMessage = *error;
    current_.lastCheckTime = wallNow();
    publish();
    return (*done)(UpdateOutcome::failed(*error), current_);
  }
  // An answer that cannot be read is no update.
  UpdateInfo answer = UpdateInfo::fromServiceAnswerText(std::get<QByteArray>(result));
  answer.lastCheckTime = wallNow();
  current_ = answer;
  save();
  publish();
  parts_.log.info(kModule, current_.updateAvailable
                               ? QStringLiteral("Update available: %1").arg(current_.version.value_or(QString()))
                               : QStringLiteral("No update available"));
  (*done)(UpdateOutcome::done(), current_);
}

// Gives a result within kCheckCut even if the server is slow. The timer and the check share the
// answered flag, and whichever comes first sets it and calls done. The cut does not stop the check
// itself, whose later answer still updates current_.
void ClientUpdateService::checkForUpdateWithTimeout(const QString& domain, QObject* context,
                                                    std::function<void(UpdateInfo info)> done) {
  if (disposed_ || withinCooldown()) return later(context, [done, info = current_] { done(info); });
  // The lambdas below may run after this service is gone (a disposed check's answer): they use
  // the clock, which outlives it, and no member.
  Clock& clock = parts_.clock;
  auto answered = std::make_shared<bool>(false);
  QPointer<QObject> guard(context);
  auto giveUp = [&clock, guard, done, answered](const QString& reason) {
    if (std::exchange(*answered, true)) return;
    UpdateInfo empty;
    empty.lastCheckTime = wallTimeOf(clock);
    empty.errorMessage = QStringLiteral("Check timed out or failed: ") + reason;
    if (guard) done(empty);
  };
  const Clock::TimerId cut = clock.startTimer(kCheckCut, [giveUp] { giveUp(QStringLiteral("no answer within 2 s")); });
  timers_.append(cut);
  checkForUpdate(domain, false, requests_.get(), [&clock, guard, done, answered, giveUp, cut](UpdateOutcome outcome, UpdateInfo info) {
    clock.stopTimer(cut);
    if (!outcome.ok()) return giveUp(outcome.error);
    // After the cut the late answer is not used.
    if (std::exchange(*answered, true)) return;
    if (guard) done(std::move(info));
  });
}

// Returns an empty path for a missing or unacceptable version. Both downloadUpdate and
// installUpdate test for that, and both compute the path here, so they agree on the file.
QString ClientUpdateService::installerPath(const std::optional<QString>& version) const {
  if (!version || !isSafeVersion(*version)) return {};
  return QDir(parts_.platform.downloadDirectory()).filePath(parts_.platform.installerFileName(*version));
}

void ClientUpdateService::downloadUpdate(const UpdateInfo& info, QObject* context, Done done) {
  if (disposed_) return later(context, [done] { done(UpdateOutcome::failed(kDisposed)); });
  const QString path = installerPath(info.version);
  if (!info.canDownload() || path.isEmpty()) {
    const QString error = QStringLiteral("Cannot download update: invalid state or missing information");
    parts_.log.error(kModule, error);
    return later(context, [done, error] { done(UpdateOutcome::failed(error)); });
  }
  if (download_) {
    parts_.log.warning(kModule, QStringLiteral("Download already in progress"));
    return later(context, [done] { done(UpdateOutcome::failed(QStringLiteral("Download already in progress"))); });
  }
  // Taken before the checks of continueDownload run, so a second call made in between is refused
  // as already in progress.
  download_ = std::make_unique<Download>();
  download_->context = context;
  download_->done = std::move(done);
  download_->path = path;
  // Only the offer comes from the caller; status, file, progress and error are this record's.
  const std::optional<QDateTime> lastCheck = current_.lastCheckTime;
  current_ = offerOf(info);
  current_.lastCheckTime = lastCheck;
  later(requests_.get(), [this] { continueDownload(); });
}

void ClientUpdateService::continueDownload() {
  // The download may have been cancelled between downloadUpdate and this call.
  if (!download_) return;
  const QString path = download_->path;
  // Requires free space of twice the installer: an offer of 100 MB needs 200 MB. An offer without
  // a size skips this test and the next one, and the transfer is then limited by cap alone.
  if (current_.fileSize && parts_.platform.availableSpace() < 2 * *current_.fileSize) {
    return endDownload(UpdateOutcome::failed(QStringLiteral("Insufficient storage space")));
  }
  if (current_.fileSize && *current_.fileSize > kMaxInstallerBytes) {
    return endDownload(UpdateOutcome::failed(QStringLiteral("The installer is larger than %1 bytes").arg(kMaxInstallerBytes)));
  }
  // An offer no installer can verify against (another digest type, no signature) is refused
  // before the transfer, with the text a failed verification gives.
  if (verifier_.checkOffer(current_)) {
    return endDownload(UpdateOutcome::failed(QStringLiteral("Downloaded file validation failed")));
  }
  if (const std::optional<QString> error = parts_.platform.prepareDirectory()) {
    return endDownload(UpdateOutcome::failed(QStringLiteral("Failed to create download directory: ") + *error));
  }

  // exists follows links and is false for one that points to nothing, so links are tested for
  // separately. A link is never used as the installer; the remove below deletes the link and not
  // its target.
  if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
    // verify returns the reason for a refusal, so an empty result means the file passed. The file
    // is made runnable only after that.
    if (!QFileInfo(path).isSymLink() && !verifier_.verify(path, current_) && parts_.platform.makeRunnable(path)) {
      parts_.log.info(kModule, QStringLiteral("Existing file is valid, skipping download"));
      current_.status = UpdateStatus::Downloaded;
      current_.localFilePath = path;
      current_.downloadProgress = 1.0;
      current_.fileSize = QFileInfo(path).size();
      current_.errorMessage.reset();
      // The record must be complete and saved before endDownload, which changes nothing in it on
      // success.
      save();
      publish();
      return endDownload(UpdateOutcome::done());
    }
    // A file that stays would hand its permissions (perhaps runnable) to the new download.
    if (!QFile::remove(path)) {
      parts_.log.warning(kModule, QStringLiteral("Failed to delete invalid file: ") + path);
      return endDownload(UpdateOutcome::failed(QStringLiteral("Failed to delete invalid file: ") + path));
    }
  }

  // Tries out writing in the folder itself before the transfer starts. The small file is removed
  // on both paths.
  QFile probe(QDir(QFileInfo(path).absolutePath()).filePath(QStringLiteral("test_write_permission.tmp")));
  if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate) || probe.write("test") != 4) {
    // Read before close and remove, which can change the stored error.
    const QString reason = probe.errorString();
    probe.close();
    probe.remove();
    return endDownload(UpdateOutcome::failed(QStringLiteral("No write permission in download directory: ") + reason));
  }
  probe.close();
  probe.remove();

  current_.status = UpdateStatus::Downloading;
  current_.downloadProgress = 0.0;
  current_.errorMessage.reset();
  publish();
  // With an offered size of 80 MB the transfer may bring at most 80 MB. Without a size,
  // kMaxInstallerBytes is the limit.
  const qint64 cap = current_.fileSize ? std::min(*current_.fileSize, kMaxInstallerBytes) : kMaxInstallerBytes;
  // A cancelled transfer's late reports must not reach a download started after it.
  const Download* mine = download_.get();
  download_->transfer = parts_.downloader.start(
      {QUrl(current_.downloadUrl.value_or(QString())), path, cap}, requests_.get(),
      [this, mine](qint64 received, qint64 total) {
        // Without a known total there is no fraction to show. With one, 30 of 120 bytes gives a
        // progress of 0.25.
        if (download_.get() != mine || total <= 0) return;
        current_.downloadProgress = std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0);
        current_.fileSize = total;
        publish();
      },
      [this, mine, path](std::optional<QString> error) {
        if (download_.get() != mine) return;
        download_->transfer = 0;
        if (error) return endDownload(UpdateOutcome::failed(*error));
        // The order matters: the file gets its run permission only once it has verified, and a
        // file that fails is left without it.
        if (verifier_.verify(path, current_) || !parts_.platform.makeRunnable(path)) {
          // Kept (not runnable) for the next attempt, which finds it, fails to verify it and deletes it.
          return endDownload(UpdateOutcome::failed(QStringLiteral("Downloaded file validation failed")));
        }
        current_.status = UpdateStatus::Downloaded;
        current_.localFilePath = path;
        current_.downloadProgress = 1.0;
        current_.fileSize = QFileInfo(path).size();
        save();
        publish();
        endDownload(UpdateOutcome::done());
      });
}

// The common end of a download that was accepted, whether it succeeded, failed or was cancelled.
// download_ is emptied first, so a second call does nothing and a listener of updateChanged can
// already start a new download.
void ClientUpdateService::endDownload(UpdateOutcome outcome) {
  std::unique_ptr<Download> download = std::move(download_);
  if (!download) return;
  if (outcome.kind == UpdateOutcome::Kind::Cancelled) {
    // A cancelled download leaves the offer open to be tried again. cancelUpdate then sets its own
    // status on top of this one.
    current_.status = UpdateStatus::Available;
    current_.downloadProgress = 0.0;
    publish();
  } else if (!outcome.ok()) {
    parts_.log.error(kModule, QStringLiteral("Update download failed"), outcome.error);
    current_.status = UpdateStatus::Failed;
    current_.errorMessage = outcome.error;
    save();
    publish();
  }
  // The caller learns of it from the event loop, after the record changes above.
  QPointer<QObject> guard = download->context;
  parts_.clock.startTimer(std::chrono::milliseconds::zero(), [guard, done = std::move(download->done), outcome] {
    if (guard) done(outcome);
  });
}

void ClientUpdateService::cancelUpdate() {
  if (download_) {
    // The transfer is cancelled first because endDownload frees the record that holds its id.
    parts_.downloader.cancel(download_->transfer);
    endDownload(UpdateOutcome::cancelled());
  }
  current_.status = UpdateStatus::Cancelled;
  save();
  publish();
}

// Shared by the failures before and after the installer is started. The record is changed and
// published first, and the caller hears of it from the event loop.
void ClientUpdateService::failInstall(QObject* context, const Done& done, const QString& reason) {
  parts_.log.error(kModule, QStringLiteral("Update installation failed"), reason);
  current_.status = UpdateStatus::Failed;
  current_.errorMessage = reason;
  save();
  publish();
  later(context, [done, reason] { done(UpdateOutcome::failed(reason)); });
}

void ClientUpdateService::installUpdate(QObject* context, Done done) {
  if (disposed_) return later(context, [done] { done(UpdateOutcome::failed(kDisposed)); });
  // The path is worked out from the version again, not taken from the record, which may have been
  // loaded from storage.
  const QString path = installerPath(current_.version);
  if (!current_.canInstall() || path.isEmpty()) {
    const QString error = QStringLiteral("Cannot install update: invalid state or missing file");
    return later(context, [done, error] { done(UpdateOutcome::failed(error)); });
  }
  current_.status = UpdateStatus::Installing;
  save();
  publish();
  const QString failed = QStringLiteral("Failed to start installer: ");
  // Only the file this service downloads for the version is run.
  if (current_.localFilePath != path || !QFileInfo(path).isFile() || QFileInfo(path).isSymLink()) {
    return failInstall(context, done, failed + QStringLiteral("Update file not found: ") + current_.localFilePath.value_or(path));
  }
  // Verified again because the file may have changed on disk since the download, perhaps over a
  // restart.
  if (const std::optional<QString> reason = verifier_.verify(path, current_)) {
    return failInstall(context, done, failed + QStringLiteral("the installer no longer verifies: ") + *reason);
  }
  parts_.log.info(kModule, QStringLiteral("Starting installer: ") + path);
  QPointer<QObject> guard(context);
  // Kept so that dispose can tell the caller that the watch has ended. The callback below clears
  // it first, so the caller is not answered a second time by dispose.
  runningInstall_ = std::make_shared<Done>([guard, done](UpdateOutcome outcome) {
    if (guard) done(std::move(outcome));
  });
  InstallerRun::start(path, parts_.clock, requests_.get(), [this, guard, done, failed](std::optional<QString> error) {
    runningInstall_.reset();
    if (error) return failInstall(guard, done, failed + *error);
    parts_.log.info(kModule, QStringLiteral("Installer started successfully"));
    current_.status = UpdateStatus::Installed;
    current_.errorMessage.reset();
    save();
    publish();
    if (guard) done(UpdateOutcome::done());
  });
}

void ClientUpdateService::cleanupOldFiles() {
  const QDir folder(parts_.platform.downloadDirectory());
  if (!folder.exists()) return;
  // QDir::Time puts the most recently modified file first, and the loop below starts at index 1 to
  // keep it. Of three installers the two older ones go. Links are left alone.
  const QFileInfoList installers = folder.entryInfoList({QStringLiteral("*") + parts_.platform.installerSuffix()},
                                                        QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Time);
  for (qsizetype i = 1; i < installers.size(); ++i) QFile::remove(installers.at(i).absoluteFilePath());
}

// Ends everything pending and lets each waiting caller know. The order matters: callers are
// answered through clock timers that are not in timers_, so stopping those does not lose the
// answers. Later calls return at once.
void ClientUpdateService::dispose() {
  if (disposed_) return;
  if (download_) {
    parts_.downloader.cancel(download_->transfer);
    // Set before endDownload so that publish stays silent, while the caller still gets the
    // cancelled outcome.
    disposed_ = true;
    endDownload(UpdateOutcome::cancelled());
  }
  disposed_ = true;
  for (const Clock::TimerId timer : std::as_const(timers_)) parts_.clock.stopTimer(timer);
  timers_.clear();
  // A check still running ends for its caller as cancelled; its answer is dropped.
  if (const std::shared_ptr<CheckDone> running = std::exchange(runningCheck_, nullptr)) {
    // Captures copies and not this, because the timer may fire after the service has been
    // destroyed.
    parts_.clock.startTimer(std::chrono::milliseconds::zero(), [running, info = current_] {
      (*running)(UpdateOutcome{UpdateOutcome::Kind::Cancelled, QStringLiteral("Update check cancelled")}, info);
    });
  }
  // An installation being watched runs on; its caller learns that the watch ended.
  if (const std::shared_ptr<Done> running = std::exchange(runningInstall_, nullptr)) {
    parts_.clock.startTimer(std::chrono::milliseconds::zero(), [running] { (*running)(UpdateOutcome::cancelled()); });
  }
  // Destroyed last. Scheduled checks and steps queued through later with this context test for it
  // and do nothing once it is gone.
  requests_.reset();
}

}  // namespace zelvane::client
