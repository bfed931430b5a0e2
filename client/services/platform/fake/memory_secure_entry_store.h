#pragma once

// A SecureEntryStore in memory, answering from the event loop like a keyring would.
// `available = false` stands for a host without a keyring: every operation fails.

#include <QMap>

#include "services/platform/secure_entry_store.h"

namespace zelvane::client::fake {

class MemorySecureEntryStore final : public SecureEntryStore {
 public:
  void read(const QString& key, QObject* context, Done done) override;
  void write(const QString& key, const QString& value, QObject* context, Done done) override;
  void remove(const QString& key, QObject* context, Done done) override;

  QMap<QString, QString> entries;
  bool available = true;

 private:
  void answer(QObject* context, Done done, SecureEntryResult result);
};

}  // namespace zelvane::client::fake
