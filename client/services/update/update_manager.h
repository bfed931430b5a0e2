#pragma once

// When the client asks the update service whether a newer client exists, and what the user is
// shown: before a login or a connect (at most once an hour in this process, never failing the
// action) and on demand from the about screen. Each check runs on a fresh update service that is
// disposed once the check has answered. Process-wide (one instance in the registry); UI thread
// only. Every `done` runs exactly once, from the event loop, never inside the call.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/clock.h"
#include "core/log.h"
#include "services/config/storage_service.h"
#include "services/notification/message_bar.h"
#include "services/update/update_dialog_model.h"
#include "services/update/update_service.h"

namespace zelvane::client {

class UpdateManager : public QObject {
  Q_OBJECT

 public:
  static inline const QString kLogModule = QStringLiteral("UpdateManager");
  static constexpr std::chrono::minutes kCooldown{60};

  // `isEnglish` tells the interface language of the failure bar's text.
  UpdateManager(UpdateServiceFactory serviceFactory, UpdateDialogModel& dialogs, MessageBar& messageBar,
                StorageService& storage, Clock& clock, Log& log, std::function<bool()> isEnglish,
                QObject* parent = nullptr);
  ~UpdateManager() override;

  // Before a login or a connect. Within an hour of the last completed check: true at once.
  // Otherwise a check limited to about 2 s for `domain` (empty: the stored "domain"); when it
  // announces an update and `screen` still exists, the update dialog's answer (false = Update
  // Now), else true. A failure is logged and gives true. A call while a check runs waits for it.
  void checkForUpdateBeforeAction(QObject* screen, const QString& domain, std::function<void(bool mayGoOn)> done);

  // From the about screen: a forced check for `domain` (empty: the stored "domain"); an update
  // opens the update dialog, none the "no updates" notice (while `screen` still exists); a failure
  // shows "Update Failed: <reason>" in the bottom bar. `done` runs once the dialog is answered
  // or closed, or the failure shown.
  void checkForUpdateManually(QObject* screen, const QString& domain, std::function<void()> done);

 private:
  struct Waiter {
    QPointer<QObject> screen;
    std::function<void(bool)> done;
  };

  // A new initialised service, kept here until released; null (and `failure` set) when it
  // could not be made.
  UpdateService* startService(QString& failure);
  void release(UpdateService* service);
  void answerWaiters(const UpdateInfo* info);
  QString domainOrStored(const QString& domain);
  void later(std::function<void()> step);

  UpdateServiceFactory serviceFactory_;
  UpdateDialogModel& dialogs_;
  MessageBar& messageBar_;
  StorageService& storage_;
  Clock& clock_;
  Log& log_;
  std::function<bool()> isEnglish_;
  std::optional<Clock::TimePoint> lastCheck_;
  std::vector<Waiter> waiting_;  // the callers of the running pre-action check
  std::vector<std::unique_ptr<UpdateService>> services_;
};

}  // namespace zelvane::client
