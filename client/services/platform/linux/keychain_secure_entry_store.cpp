#include "services/platform/linux/keychain_secure_entry_store.h"

#include <utility>

#include <qt6keychain/keychain.h>

namespace zelvane::client {
namespace {

SecureEntryResult resultOf(const QKeychain::Job& job) {
  switch (job.error()) {
    case QKeychain::NoError:
      return {SecureEntryResult::Status::Ok, {}, {}};
    case QKeychain::EntryNotFound:
      return {SecureEntryResult::Status::NotFound, {}, {}};
    default:
      return {SecureEntryResult::Status::Failed, {}, job.errorString()};
  }
}

// Jobs delete themselves once finished and have no parent: QtKeychain's IPC callbacks still point
// at a job until it finishes, so a job must never die with the caller's context. The job starts
// from the event loop, so `done` never runs inside the caller's call even when QtKeychain
// fails at once.
template <class JobType, class OnFinished>
void run(JobType* job, const QString& key, QObject* context, OnFinished onFinished) {
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(key);
  QObject::connect(job, &QKeychain::Job::finished, context,
                   [onFinished = std::move(onFinished)](QKeychain::Job* finished) {
                     onFinished(*static_cast<JobType*>(finished));
                   });
  QMetaObject::invokeMethod(job, &QKeychain::Job::start, Qt::QueuedConnection);
}

}  // namespace

KeychainSecureEntryStore::KeychainSecureEntryStore(QString serviceName) : serviceName_(std::move(serviceName)) {}

void KeychainSecureEntryStore::read(const QString& key, QObject* context, Done done) {
  run(new QKeychain::ReadPasswordJob(serviceName_), key, context,
      [done = std::move(done)](const QKeychain::ReadPasswordJob& job) {
        SecureEntryResult result = resultOf(job);
        if (result.status == SecureEntryResult::Status::Ok) result.value = job.textData();
        done(result);
      });
}

void KeychainSecureEntryStore::write(const QString& key, const QString& value, QObject* context, Done done) {
  auto* job = new QKeychain::WritePasswordJob(serviceName_);
  job->setTextData(value);
  run(job, key, context, [done = std::move(done)](const QKeychain::WritePasswordJob& finished) {
    SecureEntryResult result = resultOf(finished);
    // A write has no "missing" outcome; QtKeychain never gives one, but it must not read as success.
    if (result.status == SecureEntryResult::Status::NotFound) result.status = SecureEntryResult::Status::Failed;
    done(result);
  });
}

void KeychainSecureEntryStore::remove(const QString& key, QObject* context, Done done) {
  run(new QKeychain::DeletePasswordJob(serviceName_), key, context,
      [done = std::move(done)](const QKeychain::DeletePasswordJob& job) {
        SecureEntryResult result = resultOf(job);
        if (result.status == SecureEntryResult::Status::NotFound) result.status = SecureEntryResult::Status::Ok;
        done(result);
      });
}

}  // namespace zelvane::client
