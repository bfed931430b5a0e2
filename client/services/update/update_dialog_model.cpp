/*
 * Keeps what the update dialog and the "no updates" notice show, and passes the user's choice back
 * to whoever opened them. Each is open while its list of waiting callbacks is not empty, so
 * showing adds a callback and closing empties the list. Closing emits changed before the callbacks
 * run, so the view already reads the closed state when they act. Texts are computed on each read
 * from the latest record and the current language.
 */
#include "services/update/update_dialog_model.h"

#include <utility>

#include "services/update/update_texts.h"

namespace zelvane::client {

UpdateDialogModel::UpdateDialogModel(UpdateProgressModel& progress, InstalledVersion installedVersion,
                                     std::function<bool()> isEnglish, QObject* parent)
    : QObject(parent),
      progress_(progress),
      installedVersion_(std::move(installedVersion)),
      isEnglish_(std::move(isEnglish)) {}

void UpdateDialogModel::showOffer(const UpdateInfo& info, Answer answer) {
  info_ = info;
  // An empty callback is replaced by one that does nothing: the entry is what marks the dialog
  // open, and calling an empty std::function would throw.
  answers_.push_back(answer ? std::move(answer) : Answer([](bool) {}));
  Q_EMIT changed();
}

void UpdateDialogModel::showNoUpdate(std::function<void()> closed) {
  noUpdateClosed_.push_back(closed ? std::move(closed) : [] {});
  Q_EMIT changed();
}

void UpdateDialogModel::remindLater() {
  if (isForced()) return;
  answer(true);
}

void UpdateDialogModel::updateNow() {
  // info_ keeps the last record after the dialog closes, so without this test a late call would
  // open the progress dialog for an offer already answered.
  if (!isOfferOpen()) return;
  // Copied because a callback run by answer may call showOffer and replace info_.
  const UpdateInfo info = info_;
  answer(false);
  progress_.open(info);
}

void UpdateDialogModel::dismissOffer() { remindLater(); }

// Gives the same answer to each waiting caller: after two offers in one open dialog, Remind Later
// calls both callbacks with true.
void UpdateDialogModel::answer(bool mayGoOn) {
  // Taken out first: an answer may open the dialog again.
  std::vector<Answer> answers = std::exchange(answers_, {});
  Q_EMIT changed();
  for (Answer& each : answers) each(mayGoOn);
}

void UpdateDialogModel::closeNoUpdate() {
  // Emptied before the calls, so a callback that shows the notice again adds to a fresh list and
  // is not run in this loop.
  std::vector<std::function<void()>> closed = std::exchange(noUpdateClosed_, {});
  Q_EMIT changed();
  for (auto& each : closed) each();
}

QString UpdateDialogModel::title() const {
  return isForced() ? pickUpdateText(isEnglish(), "Force Update", "强制更新")
                    : pickUpdateText(isEnglish(), "Update Available", "发现新版本");
}

QString UpdateDialogModel::currentVersionText() const {
  // A missing reader and an empty version are treated alike and show the placeholder.
  QString version = installedVersion_ ? installedVersion_() : QString();
  if (version.isEmpty()) version = QStringLiteral("未知");
  return pickUpdateText(isEnglish(), "Current Version", "当前版本") + QStringLiteral(": ") + version;
}

QString UpdateDialogModel::latestVersionText() const {
  return pickUpdateText(isEnglish(), "Latest Version", "最新版本") + QStringLiteral(": ") +
         info_.version.value_or(QString());
}

QString UpdateDialogModel::releaseNotesHeading() const {
  return pickUpdateText(isEnglish(), "Release Notes", "更新日志");
}

// Without a language callback isEnglish() is false, so the "zh" notes are chosen.
QString UpdateDialogModel::releaseNotes() const {
  return info_.releaseNotesFor(isEnglish() ? QStringLiteral("en") : QStringLiteral("zh"));
}

QString UpdateDialogModel::forcedText() const {
  if (!isForced()) return {};
  return pickUpdateText(isEnglish(), "This update contains critical fixes and must be installed immediately",
                        "此更新包含重要的修复，必须立即更新");
}

QString UpdateDialogModel::remindLaterLabel() const { return pickUpdateText(isEnglish(), "Remind Later", "稍后提醒"); }
QString UpdateDialogModel::updateNowLabel() const { return pickUpdateText(isEnglish(), "Update Now", "立即更新"); }
QString UpdateDialogModel::noUpdateTitle() const { return pickUpdateText(isEnglish(), "Check Update", "检查更新"); }
QString UpdateDialogModel::noUpdateText() const {
  return pickUpdateText(isEnglish(), "No updates available", "已是最新版本");
}
QString UpdateDialogModel::okLabel() const { return pickUpdateText(isEnglish(), "OK", "确定"); }

}  // namespace zelvane::client
