#pragma once

// The state of the update progress dialog ("Download Progress"): one download and installation of
// an offered update on its own update service, from open() to close(). The dialog in QML only
// lays this out and calls the buttons' operations; every text is chosen here in the interface
// language. UI thread only.
//
// What the user sees, by state:
//  - running: the status text, and a progress bar with its percentage once bytes have arrived
//    (before that a spinner); the Cancel button;
//  - error: a red icon, the failure's text in red, status "Update Failed"; Retry and Close;
//  - completed (installed): a green check; OK.
// The dialog cannot be dismissed by tapping outside it.

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "core/log.h"
#include "services/update/update_info.h"
#include "services/update/update_service.h"

namespace zelvane::client {

class UpdateProgressModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ isOpen NOTIFY changed)
  Q_PROPERTY(bool error READ hasError NOTIFY changed)
  Q_PROPERTY(bool completed READ isCompleted NOTIFY changed)
  Q_PROPERTY(bool cancelling READ isCancelling NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(bool showsProgressBar READ showsProgressBar NOTIFY changed)
  Q_PROPERTY(bool showsSpinner READ showsSpinner NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
  Q_PROPERTY(QString retryLabel READ retryLabel NOTIFY changed)
  Q_PROPERTY(QString closeLabel READ closeLabel NOTIFY changed)
  Q_PROPERTY(QString okLabel READ okLabel NOTIFY changed)
  Q_PROPERTY(QString cancelLabel READ cancelLabel NOTIFY changed)

 public:
  static inline const QString kLogModule = QStringLiteral("UpdateProgressDialog");

  // `isEnglish` tells the interface language when a text is read.
  UpdateProgressModel(UpdateServiceFactory serviceFactory, Log& log, std::function<bool()> isEnglish,
                      QObject* parent = nullptr);
  ~UpdateProgressModel() override;

  // Opens the dialog for `info`: a fresh update service, initialised and listened to, and the
  // download started. A failure to initialise shows the error state. Ignored while open.
  void open(const UpdateInfo& info);

  // Retry: clears the error and the completed state and starts the download again (on a new
  // service when the first one could not be initialised).
  Q_INVOKABLE void retry();
  // Cancel: ignored while a cancellation runs; otherwise cancels the update and closes.
  Q_INVOKABLE void cancel();
  // Close and OK: ends the subscription and disposes the service (a running transfer with it).
  Q_INVOKABLE void close();

  // The language changed: every text is read again.
  void retranslate() { Q_EMIT changed(); }

  bool isOpen() const { return open_; }
  bool hasError() const { return error_; }
  bool isCompleted() const { return completed_; }
  bool isCancelling() const { return cancelling_; }
  double progress() const { return latest_ ? latest_->downloadProgress : 0.0; }
  bool showsProgressBar() const { return !error_ && !completed_ && progress() > 0.0; }
  bool showsSpinner() const { return !error_ && !completed_ && progress() <= 0.0; }
  const std::optional<QString>& downloadedFile() const { return downloadedFile_; }

  QString title() const;
  QString statusText() const;
  QString errorText() const;
  // Progress x 100 with one decimal and "%": "42.5%".
  QString percentText() const;
  QString retryLabel() const;
  QString closeLabel() const;
  QString okLabel() const;
  QString cancelLabel() const;

  // The status line for a published record, by its status (and progress while downloading).
  static QString statusTextFor(const UpdateInfo& info, bool english);

 Q_SIGNALS:
  void changed();
  // The dialog went away (closed, cancelled, or a cancellation from elsewhere).
  void closed();

 private:
  // Where the status text comes from: the fixed steps of the start, a published record, or
  // the error state.
  enum class Stage { Preparing, Verifying, Starting, Record, Failed };

  bool createService();
  void startDownload();
  void onRecord(const UpdateInfo& info);
  void startInstallation();
  void fail(const QString& text);
  void releaseService();
  bool isEnglish() const { return isEnglish_ && isEnglish_(); }

  UpdateServiceFactory serviceFactory_;
  Log& log_;
  std::function<bool()> isEnglish_;

  UpdateInfo info_;
  std::unique_ptr<UpdateService> service_;
  // Answers of an earlier opening, or of a service already released, carry an older number.
  quint64 generation_ = 0;
  bool open_ = false;
  Stage stage_ = Stage::Preparing;
  std::optional<UpdateInfo> latest_;
  std::optional<QString> downloadedFile_;
  bool error_ = false;
  QString errorText_;
  bool unknownError_ = false;  // a failed record without a text: "Unknown error" in the language
  bool completed_ = false;
  bool cancelling_ = false;
  bool installing_ = false;
};

}  // namespace zelvane::client
