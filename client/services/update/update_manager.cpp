/*
 * Runs update checks before an action or on request and turns their answers into dialogs, a
 * failure message or permission to go on. Each check gets its own service, held in services_ until
 * its answer arrives and release schedules its deletion. Pre-action callers gather in waiting_
 * behind one running check and are answered together by answerWaiters. Manual checks run beside
 * them and neither read nor set lastCheck_.
 */
#include "services/update/update_manager.h"

#include <utility>

#include "services/update/update_service_start.h"
#include "services/update/update_texts.h"

namespace zelvane::client {

UpdateManager::UpdateManager(UpdateServiceFactory serviceFactory, UpdateDialogModel& dialogs, MessageBar& messageBar,
                             StorageService& storage, Clock& clock, Log& log, std::function<bool()> isEnglish,
                             QObject* parent)
    : QObject(parent),
      serviceFactory_(std::move(serviceFactory)),
      dialogs_(dialogs),
      messageBar_(messageBar),
      storage_(storage),
      clock_(clock),
      log_(log),
      isEnglish_(std::move(isEnglish)) {}

UpdateManager::~UpdateManager() {
  for (const auto& service : services_) service->dispose();
}

void UpdateManager::checkForUpdateBeforeAction(QObject* screen, const QString& domain,
                                               std::function<void(bool mayGoOn)> done) {
  // With a check answered at 10:00, a call at 10:59 goes straight on, while one at 11:00 checks
  // again because the comparison is strict.
  if (lastCheck_ && clock_.now() - *lastCheck_ < kCooldown) {
    later([done = std::move(done)] {
      if (done) done(true);
    });
    return;
  }
  waiting_.push_back({QPointer<QObject>(screen), std::move(done)});
  // The first caller starts the check; later ones only queue and share its answer.
  if (waiting_.size() > 1) return;

  QString failure;
  UpdateService* service = startService(failure);
  if (!service) {
    log_.error(kLogModule, QStringLiteral("Pre-action update check failed: ") + failure);
    // A call made before this step runs joins waiting_ and is answered with the rest. lastCheck_
    // stays unset here, so a later call tries to start a service again.
    later([this] { answerWaiters(nullptr); });
    return;
  }
  service->checkForUpdateWithTimeout(domainOrStored(domain), this, [this, service](const UpdateInfo& info) {
    // Set before the error is looked at, so a timed-out or failed check starts the cooldown too.
    lastCheck_ = clock_.now();
    release(service);
    // Only a cut or failed check of this call; a saved record may carry an older download's error.
    if (info.errorMessage && info.errorMessage->startsWith(QStringLiteral("Check timed out or failed: "))) {
      log_.warning(kLogModule, QStringLiteral("Pre-action update check failed: ") + *info.errorMessage);
    }
    answerWaiters(&info);
  });
}

void UpdateManager::answerWaiters(const UpdateInfo* info) {
  // Emptied before any callback runs, so a callback that asks for another check starts a new queue
  // instead of changing the list being walked.
  std::vector<Waiter> waiters = std::exchange(waiting_, {});
  for (Waiter& waiter : waiters) {
    if (!waiter.done) waiter.done = [](bool) {};
    // The QPointer turns null when the screen is destroyed; that caller then gets true without a
    // dialog.
    if (info && info->updateAvailable && waiter.screen) {
      log_.info(kLogModule, QStringLiteral("Update available before action: %1").arg(info->version.value_or(QString())));
      dialogs_.showOffer(*info, std::move(waiter.done));
    } else {
      waiter.done(true);
    }
  }
}

void UpdateManager::checkForUpdateManually(QObject* screen, const QString& domain, std::function<void()> done) {
  // Replacing an empty callback here lets the paths below call it without a test.
  if (!done) done = [] {};
  QString failure;
  UpdateService* service = startService(failure);
  const auto showFailure = [this](const QString& text) {
    log_.error(kLogModule, QStringLiteral("Manual update check failed"), text);
    messageBar_.show(pickUpdateText(isEnglish_ && isEnglish_(), "Update Failed", "更新失败") + QStringLiteral(": ") +
                     text);
  };
  if (!service) {
    later([showFailure, failure, done = std::move(done)] {
      showFailure(failure);
      done();
    });
    return;
  }
  QPointer<QObject> shown(screen);
  service->checkForUpdate(
      domainOrStored(domain), true, this,
      [this, service, shown, showFailure, done = std::move(done)](const UpdateOutcome& outcome, const UpdateInfo& info) {
        release(service);
        // Tested before the screen, so a failure is shown even when the screen is gone.
        if (!outcome.ok()) {
          showFailure(outcome.error);
          done();
        } else if (!shown) {
          done();
        } else if (info.updateAvailable) {
          // The dialog's choice is dropped: the caller only learns that it was answered.
          dialogs_.showOffer(info, [done](bool) { done(); });
        } else {
          dialogs_.showNoUpdate(done);
        }
      });
}

UpdateService* UpdateManager::startService(QString& failure) {
  std::unique_ptr<UpdateService> service = startUpdateService(serviceFactory_, failure);
  if (!service) return nullptr;
  // The raw pointer handed out stays valid when the vector grows, since only the owning pointers
  // move.
  services_.push_back(std::move(service));
  return services_.back().get();
}

void UpdateManager::release(UpdateService* service) {
  for (auto it = services_.begin(); it != services_.end(); ++it) {
    if (it->get() != service) continue;
    service->dispose();
    // Inside one of its own answers: deleted from the event loop.
    it->release()->deleteLater();
    // The entry no longer owns the service, so erasing it deletes nothing. The iterator is invalid
    // afterwards, hence the return.
    services_.erase(it);
    return;
  }
}

QString UpdateManager::domainOrStored(const QString& domain) {
  if (!domain.isEmpty()) return domain;
  return storage_.getString(QStringLiteral("domain")).value_or(QString());
}

void UpdateManager::later(std::function<void()> step) {
  // With `this` as context, Qt drops the queued step if the manager is destroyed first.
  QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

}  // namespace zelvane::client
