/*
 * Keeps the entries as one JSON object that maps each key to its protected text. Every operation
 * loads the whole file; write and remove then change the object in memory and save all of it.
 * Results go back through answer, so a caller gets its callback after the call has returned, even
 * on failure. A file that cannot be read or parsed ends the operation before save, which keeps its
 * contents from being replaced by an almost empty object.
 */
#include "services/platform/windows/qt/dpapi_secure_entry_store.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QMetaObject>
#include <QSaveFile>

#include "services/platform/windows/qt/windows_text.h"
#include "services/platform/windows/user_data_protection.h"

namespace zelvane::client {
namespace {

// Answers from the event loop, never inside the call; not at all once `context` is gone.
void answer(QObject* context, SecureEntryStore::Done done, SecureEntryResult result) {
  // The closure owns the callback and the result, since it runs after this function's parameters
  // are gone.
  QMetaObject::invokeMethod(
      context, [done = std::move(done), result = std::move(result)] { done(result); }, Qt::QueuedConnection);
}

SecureEntryResult failed(QString error) {
  SecureEntryResult result;
  result.status = SecureEntryResult::Status::Failed;
  result.error = std::move(error);
  return result;
}

SecureEntryResult ok(QString value = {}) {
  SecureEntryResult result;
  result.status = SecureEntryResult::Status::Ok;
  result.value = std::move(value);
  return result;
}

}  // namespace

DpapiSecureEntryStore::DpapiSecureEntryStore(QString folder)
    : file_(QDir(folder).filePath(QStringLiteral("secure_entries.json"))) {}

QJsonObject DpapiSecureEntryStore::load(QString* error) const {
  QFile file(file_);
  // No file yet means an empty store, with `error` left untouched, so the first write can create
  // it.
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read %1: %2").arg(file_, file.errorString());
    return {};
  }
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  // The object returned below is empty in this case, so only `error` tells a damaged file from an
  // empty store; a file of zero bytes counts as damaged.
  if (!document.isObject()) *error = QStringLiteral("%1 is not a JSON object").arg(file_);
  return document.object();
}

bool DpapiSecureEntryStore::save(const QJsonObject& entries, QString* error) const {
  if (!QDir().mkpath(QFileInfo(file_).absolutePath())) {
    *error = QStringLiteral("cannot create the folder of %1").arg(file_);
    return false;
  }
  // The data goes to a temporary file that takes the old one's place in commit; on an earlier
  // return the old file stays as it was.
  QSaveFile file(file_);
  if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact)) < 0 ||
      !file.commit()) {
    *error = QStringLiteral("cannot write %1: %2").arg(file_, file.errorString());
    return false;
  }
  return true;
}

void DpapiSecureEntryStore::read(const QString& key, QObject* context, Done done) {
  QString error;
  const QJsonObject entries = load(&error);
  if (!error.isEmpty()) return answer(context, std::move(done), failed(error));
  // Tested first, because value() of a missing key would yield an empty string and go on to be
  // unprotected.
  if (!entries.contains(key)) {
    SecureEntryResult missing;
    missing.status = SecureEntryResult::Status::NotFound;
    return answer(context, std::move(done), missing);
  }
  const common::Result<std::string> value = windows::UnprotectForCurrentUser(windows::toUnit(entries.value(key).toString()));
  if (!value.Ok()) {
    // Written under another account, or damaged: as good as none.
    SecureEntryResult unreadable;
    // The status matches that of a missing key, but here `error` also carries the system's reason.
    unreadable.status = SecureEntryResult::Status::NotFound;
    unreadable.error = windows::fromUnit(value.GetError().Text());
    return answer(context, std::move(done), unreadable);
  }
  answer(context, std::move(done), ok(windows::fromUnit(*value)));
}

void DpapiSecureEntryStore::write(const QString& key, const QString& value, QObject* context, Done done) {
  // Protecting comes before loading, so a failure here leaves the file untouched.
  const common::Result<std::string> protectedValue = windows::ProtectForCurrentUser(windows::toUnit(value));
  if (!protectedValue.Ok()) return answer(context, std::move(done), failed(windows::fromUnit(protectedValue.GetError().Text())));
  QString error;
  QJsonObject entries = load(&error);
  if (!error.isEmpty()) return answer(context, std::move(done), failed(error));
  entries.insert(key, windows::fromUnit(*protectedValue));
  if (!save(entries, &error)) return answer(context, std::move(done), failed(error));
  answer(context, std::move(done), ok());
}

void DpapiSecureEntryStore::remove(const QString& key, QObject* context, Done done) {
  QString error;
  QJsonObject entries = load(&error);
  if (!error.isEmpty()) return answer(context, std::move(done), failed(error));
  // Removing an absent key is no error: the object is saved unchanged and the answer is Ok.
  entries.remove(key);
  if (!save(entries, &error)) return answer(context, std::move(done), failed(error));
  answer(context, std::move(done), ok());
}

}  // namespace zelvane::client
