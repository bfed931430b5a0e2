#pragma once

// Secure entries in the Secret Service (gnome-keyring, KWallet's bridge, ...) through QtKeychain,
// under one service name ("zelvane_client"). QtKeychain's plaintext fallback stays off: without a
// keyring every operation fails and nothing is stored.

#include "services/platform/secure_entry_store.h"

namespace zelvane::client {

class KeychainSecureEntryStore final : public SecureEntryStore {
 public:
  explicit KeychainSecureEntryStore(QString serviceName = QStringLiteral("zelvane_client"));

  void read(const QString& key, QObject* context, Done done) override;
  void write(const QString& key, const QString& value, QObject* context, Done done) override;
  void remove(const QString& key, QObject* context, Done done) override;

 private:
  QString serviceName_;
};

}  // namespace zelvane::client
