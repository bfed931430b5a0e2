/*
 * Carries one update from opening the dialog through download and installation to closing it, and
 * supplies the texts shown on the way. The service reports back by two routes: published records
 * reach onRecord, which updates the visible state and starts the installation, while the outcomes
 * of the operations bring failures and cancellations. open and close both raise generation_, so
 * callbacks holding an older number do nothing. The same object serves one opening after another,
 * which is why open resets the state first.
 */
#include "services/update/update_progress_model.h"

#include <utility>

#include "services/update/update_service_start.h"
#include "services/update/update_texts.h"

namespace zelvane::client {

UpdateProgressModel::UpdateProgressModel(UpdateServiceFactory serviceFactory, Log& log,
                                         std::function<bool()> isEnglish, QObject* parent)
    : QObject(parent), serviceFactory_(std::move(serviceFactory)), log_(log), isEnglish_(std::move(isEnglish)) {}

UpdateProgressModel::~UpdateProgressModel() {
  if (service_) {
    // Cut before dispose, so that no record published from there reaches a model being destroyed.
    disconnect(service_.get(), nullptr, this, nullptr);
    service_->dispose();
  }
}

void UpdateProgressModel::open(const UpdateInfo& info) {
  if (open_) {
    log_.warning(kLogModule, QStringLiteral("Progress dialog already open"));
    return;
  }
  // From here on, callbacks of an earlier opening no longer match.
  ++generation_;
  open_ = true;
  info_ = info;
  stage_ = Stage::Preparing;
  latest_.reset();
  downloadedFile_.reset();
  error_ = false;
  errorText_.clear();
  unknownError_ = false;
  completed_ = false;
  cancelling_ = false;
  installing_ = false;
  Q_EMIT changed();
  // On false nothing is left to do: createService has already put up the error state.
  if (createService()) startDownload();
}

// After a failure service_ stays null, which is how retry knows that it must make a new one.
bool UpdateProgressModel::createService() {
  QString failure;
  service_ = startUpdateService(serviceFactory_, failure);
  if (!service_) {
    fail(failure);
    return false;
  }
  // Connected only after initialisation, so records published during it are not seen. The
  // connection lasts as long as the service, and a retry on the same service needs no second one.
  connect(service_.get(), &UpdateService::updateChanged, this, &UpdateProgressModel::onRecord);
  return true;
}

// Run by both open and retry. Clearing installing_ lets the next Downloaded record start an
// installation again.
void UpdateProgressModel::startDownload() {
  stage_ = Stage::Verifying;
  error_ = false;
  installing_ = false;
  Q_EMIT changed();
  // Checks the record given to open, not latest_, so a retry is judged by the original offer and
  // not by the status the last attempt ended in.
  if (!info_.canDownload()) {
    fail(QStringLiteral("无法下载更新：状态无效或缺少必要信息。状态: ") + updateStatusName(info_.status));
    return;
  }
  stage_ = Stage::Starting;
  Q_EMIT changed();
  log_.info(kLogModule, QStringLiteral("Starting download of version %1").arg(info_.version.value_or(QString())));
  const quint64 generation = generation_;
  // Success needs no branch here: the installation is started by the Downloaded record that
  // arrives in onRecord.
  service_->downloadUpdate(info_, this, [this, generation](const UpdateOutcome& outcome) {
    if (generation != generation_) return;
    if (outcome.kind == UpdateOutcome::Kind::Cancelled) {
      // A cancellation of our own is already closing the dialog.
      if (!cancelling_) close();
    } else if (outcome.kind == UpdateOutcome::Kind::Failed) {
      fail(outcome.error);
    }
  });
}

// Each record clears an earlier error, and only a Failed one sets it again. completed_ is
// different: once set, it stays until open or retry.
void UpdateProgressModel::onRecord(const UpdateInfo& info) {
  latest_ = info;
  error_ = false;
  unknownError_ = false;
  stage_ = Stage::Record;
  switch (info.status) {
    case UpdateStatus::Downloaded:
      downloadedFile_ = info.localFilePath;
      // This only queues the installation, so the changed() at the end announces the finished
      // download first.
      startInstallation();
      break;
    case UpdateStatus::Installed:
      completed_ = true;
      break;
    case UpdateStatus::Failed:
      error_ = true;
      errorText_ = info.errorMessage.value_or(QString());
      // Only the fact is stored; errorText picks the wording when it is read, so it follows a
      // change of language.
      unknownError_ = errorText_.isEmpty();
      break;
    default:
      break;
  }
  Q_EMIT changed();
}

void UpdateProgressModel::startInstallation() {
  // A repeated Downloaded record must not start a second installation. The flag also stays set
  // after a failed one, until startDownload or open clears it.
  if (installing_) return;
  installing_ = true;
  // After the service has finished publishing the record, not inside its signal.
  const quint64 generation = generation_;
  QMetaObject::invokeMethod(
      this,
      [this, generation] {
        // The dialog may have closed since this was queued: queued at generation 3, then closed
        // (4) and reopened (5), the step finds 3 and 5 unequal and leaves the new download alone.
        if (generation != generation_ || !service_) return;
        log_.info(kLogModule, QStringLiteral("Download complete, starting installation"));
        service_->installUpdate(this, [this, generation](const UpdateOutcome& outcome) {
          if (generation != generation_) return;
          if (!outcome.ok()) fail(outcome.error);
        });
      },
      Qt::QueuedConnection);
}

// Used where no record describes the failure or an operation reports it directly. Stage::Failed
// makes statusText ignore latest_, which may still say Downloading.
void UpdateProgressModel::fail(const QString& text) {
  log_.error(kLogModule, QStringLiteral("Update failed"), text);
  stage_ = Stage::Failed;
  error_ = true;
  errorText_ = text;
  unknownError_ = text.isEmpty();
  Q_EMIT changed();
}

void UpdateProgressModel::retry() {
  if (!open_) return;
  error_ = false;
  errorText_.clear();
  unknownError_ = false;
  completed_ = false;
  // Neither the service nor the generation changes when a service exists, so its subscription goes
  // on.
  if (service_ || createService()) startDownload();
  else Q_EMIT changed();
}

void UpdateProgressModel::cancel() {
  if (!open_ || cancelling_) return;
  // Set before cancelUpdate, so that a Cancelled outcome arriving from it leaves the closing to
  // this method. It stays set until the next open.
  cancelling_ = true;
  Q_EMIT changed();
  // A started installer cannot be called back: the dialog closes, the record stays as it is.
  const bool installing = latest_ && latest_->status == UpdateStatus::Installing;
  if (service_ && !installing) service_->cancelUpdate();
  close();
}

void UpdateProgressModel::close() {
  if (!open_) return;
  // The flag and the generation change before the service is released: a nested close returns at
  // once and late answers are ignored. closed() comes last, when the model is ready for another
  // open.
  open_ = false;
  ++generation_;
  releaseService();
  Q_EMIT changed();
  Q_EMIT closed();
}

void UpdateProgressModel::releaseService() {
  if (!service_) return;
  // Disconnected first because the service outlives this call until the event loop deletes it.
  disconnect(service_.get(), nullptr, this, nullptr);
  service_->dispose();
  // Possibly inside one of its own answers: deleted from the event loop.
  service_.release()->deleteLater();
}

QString UpdateProgressModel::statusTextFor(const UpdateInfo& info, bool english) {
  switch (info.status) {
    case UpdateStatus::Downloading:
      // Full progress already reads as complete, even before the Downloaded record arrives.
      return info.downloadProgress >= 1.0 ? pickUpdateText(english, "Download Complete", "下载完成")
                                          : pickUpdateText(english, "Downloading...", "下载中...");
    case UpdateStatus::Downloaded:
      return pickUpdateText(english, "Download Complete", "下载完成");
    case UpdateStatus::Installing:
      return pickUpdateText(english, "Installing...", "安装中...");
    case UpdateStatus::Installed:
      return pickUpdateText(english, "Installation Complete", "安装完成");
    case UpdateStatus::Failed:
      return pickUpdateText(english, "Update Failed", "更新失败");
    case UpdateStatus::None:
    case UpdateStatus::Checking:
    case UpdateStatus::Available:
    case UpdateStatus::Skipped:
    case UpdateStatus::Cancelled:
      break;
  }
  // Reached by the statuses without a text of their own, Cancelled and Skipped among them.
  return pickUpdateText(english, "Checking for updates...", "检查更新中...");
}

QString UpdateProgressModel::statusText() const {
  // The steps of the start are shown in Chinese whatever the language.
  switch (stage_) {
    case Stage::Preparing:
      return QStringLiteral("准备中...");
    case Stage::Verifying:
      return QStringLiteral("验证更新信息...");
    case Stage::Starting:
      return QStringLiteral("开始下载...");
    case Stage::Record:
      // The text is built on each read, so retranslate only has to emit changed() to switch its
      // language.
      return latest_ ? statusTextFor(*latest_, isEnglish()) : QString();
    case Stage::Failed:
      break;
  }
  return pickUpdateText(isEnglish(), "Update Failed", "更新失败");
}

QString UpdateProgressModel::errorText() const {
  return unknownError_ ? pickUpdateText(isEnglish(), "Unknown error", "未知错误") : errorText_;
}

QString UpdateProgressModel::percentText() const {
  // QString::number ignores the locale, so the decimal sign is a point everywhere: 0.4256 gives
  // "42.6%".
  return QString::number(progress() * 100.0, 'f', 1) + QLatin1Char('%');
}

QString UpdateProgressModel::title() const { return pickUpdateText(isEnglish(), "Download Progress", "下载进度"); }
QString UpdateProgressModel::retryLabel() const { return pickUpdateText(isEnglish(), "Retry", "重试"); }
QString UpdateProgressModel::closeLabel() const { return pickUpdateText(isEnglish(), "Close", "关闭"); }
QString UpdateProgressModel::okLabel() const { return pickUpdateText(isEnglish(), "OK", "确定"); }
QString UpdateProgressModel::cancelLabel() const { return pickUpdateText(isEnglish(), "Cancel", "取消"); }

}  // namespace zelvane::client
