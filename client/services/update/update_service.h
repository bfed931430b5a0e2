#pragma once

// One use of the update service: a check (with failover over its two endpoints and the 60-minute
// cooldown), or one download, verification and installation of the offered installer. Created
// per use, initialised once, disposed at the end. Every change of the current record is
// published with updateChanged, in order. Used on the UI thread; every `done` runs exactly once,
// from the event loop (never inside the call), unless `context` is destroyed first.

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "services/update/update_info.h"

namespace zelvane::client {

// How an operation ended: done, cancelled by the user, or failed with its text.
struct UpdateOutcome {
  enum class Kind { Done, Cancelled, Failed };

  Kind kind = Kind::Done;
  QString error;  // the failure's text; "用户取消了更新" for a cancelled download

  bool ok() const { return kind == Kind::Done; }
  static UpdateOutcome done() { return {}; }
  static UpdateOutcome cancelled();
  static UpdateOutcome failed(QString text) { return {Kind::Failed, std::move(text)}; }
};

class UpdateService : public QObject {
  Q_OBJECT

 public:
  using CheckDone = std::function<void(UpdateOutcome outcome, UpdateInfo info)>;
  using Done = std::function<void(UpdateOutcome outcome)>;

  using QObject::QObject;
  ~UpdateService() override = default;

  // Once: checks the configuration, loads the saved record, removes old installers. The failure's
  // text ("Invalid update configuration"), none on success.
  virtual std::optional<QString> initialize() = 0;
  virtual UpdateInfo current() const = 0;

  // The check; `domain` empty = the stored "domain". On success `info` is the new current record.
  virtual void checkForUpdate(const QString& domain, bool forceCheck, QObject* context, CheckDone done) = 0;
  // The same check, not forced, cut after 2 s: never fails; on a cut or a failure `info` is the
  // empty record with errorMessage "Check timed out or failed: " + the reason.
  virtual void checkForUpdateWithTimeout(const QString& domain, QObject* context,
                                         std::function<void(UpdateInfo info)> done) = 0;

  // Downloads and verifies the installer of `info` (only its offer is used); the record ends
  // Downloaded. While a download of this service runs, another fails ("Download already in progress").
  virtual void downloadUpdate(const UpdateInfo& info, QObject* context, Done done) = 0;
  // Runs the downloaded installer of the current record (verified once more first).
  virtual void installUpdate(QObject* context, Done done) = 0;
  // Cancels a running download (its `done` gets Cancelled); the record becomes Cancelled and is saved.
  virtual void cancelUpdate() = 0;
  // Stops timers, cancels a running download; the service publishes nothing afterwards.
  // Operations still running get Cancelled (a running installer itself is not stopped); any
  // operation asked for after it fails.
  virtual void dispose() = 0;

 Q_SIGNALS:
  void updateChanged(const zelvane::client::UpdateInfo& info);
};

// Makes a fresh update service with the client's configuration, for one use.
using UpdateServiceFactory = std::function<std::unique_ptr<UpdateService>()>;

}  // namespace zelvane::client
