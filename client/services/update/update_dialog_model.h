#pragma once

// The state of the update dialog and of the "no updates" notice, which UpdateDialogHost in QML
// shows above every screen. The update manager opens them and gets the user's answer back here;
// the QML only lays them out and calls the answers. Every text is chosen here in the interface
// language. UI thread only.
//
// The update dialog: "Update Available" (or "Force Update"), the installed and the offered
// version, the release notes in the interface language as plain text, the forced line in red;
// "Remind Later" (not when forced) answers that the action may go on, "Update Now" that it may
// not, and opens the progress dialog. A tap outside is "Remind Later" unless the update is forced.

#include <functional>
#include <vector>

#include <QObject>
#include <QString>

#include "services/update/update_info.h"
#include "services/update/update_progress_model.h"

namespace zelvane::client {

class UpdateDialogModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool offerOpen READ isOfferOpen NOTIFY changed)
  Q_PROPERTY(bool forced READ isForced NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString currentVersionText READ currentVersionText NOTIFY changed)
  Q_PROPERTY(QString latestVersionText READ latestVersionText NOTIFY changed)
  Q_PROPERTY(bool hasReleaseNotes READ hasReleaseNotes NOTIFY changed)
  Q_PROPERTY(QString releaseNotesHeading READ releaseNotesHeading NOTIFY changed)
  Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY changed)
  Q_PROPERTY(QString forcedText READ forcedText NOTIFY changed)
  Q_PROPERTY(QString remindLaterLabel READ remindLaterLabel NOTIFY changed)
  Q_PROPERTY(QString updateNowLabel READ updateNowLabel NOTIFY changed)
  Q_PROPERTY(bool noUpdateOpen READ isNoUpdateOpen NOTIFY changed)
  Q_PROPERTY(QString noUpdateTitle READ noUpdateTitle NOTIFY changed)
  Q_PROPERTY(QString noUpdateText READ noUpdateText NOTIFY changed)
  Q_PROPERTY(QString okLabel READ okLabel NOTIFY changed)

 public:
  // true: the action that asked may go on (Remind Later); false: it may not (Update Now).
  using Answer = std::function<void(bool mayGoOn)>;
  // The installed client's version; empty when it cannot be read.
  using InstalledVersion = std::function<QString()>;

  UpdateDialogModel(UpdateProgressModel& progress, InstalledVersion installedVersion,
                    std::function<bool()> isEnglish, QObject* parent = nullptr);

  // Opens the update dialog for `info`. While it is open, a further offer shows the newer record
  // and its answer is given together with the first one.
  void showOffer(const UpdateInfo& info, Answer answer);
  // Opens the "no updates" notice; `closed` runs when the user closes it.
  void showNoUpdate(std::function<void()> closed);

  Q_INVOKABLE void remindLater();
  Q_INVOKABLE void updateNow();
  // A tap outside the dialog: Remind Later, unless the update is forced (then nothing).
  Q_INVOKABLE void dismissOffer();
  Q_INVOKABLE void closeNoUpdate();

  // The language changed: every text is read again.
  void retranslate() { Q_EMIT changed(); }

  bool isOfferOpen() const { return !answers_.empty(); }
  bool isForced() const { return info_.forceUpdate; }
  bool isNoUpdateOpen() const { return !noUpdateClosed_.empty(); }
  const UpdateInfo& offer() const { return info_; }

  QString title() const;
  QString currentVersionText() const;
  QString latestVersionText() const;
  bool hasReleaseNotes() const { return !info_.releaseNotes.isEmpty(); }
  QString releaseNotesHeading() const;
  // The notes for the interface language ("en" or "zh"), as the service sent them.
  QString releaseNotes() const;
  QString forcedText() const;
  QString remindLaterLabel() const;
  QString updateNowLabel() const;
  QString noUpdateTitle() const;
  QString noUpdateText() const;
  QString okLabel() const;

 Q_SIGNALS:
  void changed();

 private:
  void answer(bool mayGoOn);
  bool isEnglish() const { return isEnglish_ && isEnglish_(); }

  UpdateProgressModel& progress_;
  InstalledVersion installedVersion_;
  std::function<bool()> isEnglish_;
  UpdateInfo info_;
  std::vector<Answer> answers_;
  std::vector<std::function<void()>> noUpdateClosed_;
};

}  // namespace zelvane::client
