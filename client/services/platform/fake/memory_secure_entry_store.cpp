/*
 * Each operation reads or changes the map at once, then hands its result to answer(), which queues
 * the callback, so a change is visible in `entries` before the caller is told of it.
 */
#include "services/platform/fake/memory_secure_entry_store.h"

#include <utility>

namespace zelvane::client::fake {

void MemorySecureEntryStore::answer(QObject* context, Done done, SecureEntryResult result) {
  // Replaces whatever result the operation passed in, so write and remove can pass Ok without
  // checking first.
  if (!available) result = {SecureEntryResult::Status::Failed, {}, QStringLiteral("no keyring")};
  // Qt drops the queued call if `context` is destroyed before it runs.
  QMetaObject::invokeMethod(
      context, [done = std::move(done), result = std::move(result)] { done(result); }, Qt::QueuedConnection);
}

void MemorySecureEntryStore::read(const QString& key, QObject* context, Done done) {
  const auto found = entries.constFind(key);
  answer(context, std::move(done),
         found == entries.cend() ? SecureEntryResult{SecureEntryResult::Status::NotFound, {}, {}}
                                 : SecureEntryResult{SecureEntryResult::Status::Ok, *found, {}});
}

void MemorySecureEntryStore::write(const QString& key, const QString& value, QObject* context, Done done) {
  if (available) entries.insert(key, value);
  answer(context, std::move(done), {SecureEntryResult::Status::Ok, {}, {}});
}

void MemorySecureEntryStore::remove(const QString& key, QObject* context, Done done) {
  // Removing an absent key also answers Ok.
  if (available) entries.remove(key);
  answer(context, std::move(done), {SecureEntryResult::Status::Ok, {}, {}});
}

}  // namespace zelvane::client::fake
