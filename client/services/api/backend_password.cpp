/*
 * Wraps a password for the backend, either encrypting clear text first or taking over text that is
 * already encrypted.
 */
#include "services/api/backend_password.h"

#include "services/config/simple_encryptor.h"

namespace zelvane::client {

BackendPassword BackendPassword::fromPlain(const QString& plain) {
  return BackendPassword(SimpleEncryptor().encrypt(plain));
}

BackendPassword BackendPassword::fromEncrypted(QString encrypted) { return BackendPassword(std::move(encrypted)); }

}  // namespace zelvane::client
