#pragma once

// A password on its way to the backend, held only in the SimpleEncryptor form the backend's
// credential decoding expects. There is no way back to the clear text and no text form for a log
// line: the login and connect requests put encrypted() into their bodies, nothing else reads it.

#include <QString>

namespace zelvane::client {

class BackendPassword {
 public:
  // What the user typed.
  static BackendPassword fromPlain(const QString& plain);
  // What the secure entry keeps (the storage service hands it over already encrypted).
  static BackendPassword fromEncrypted(QString encrypted);

  const QString& encrypted() const { return encrypted_; }
  bool isEmpty() const { return encrypted_.isEmpty(); }

 private:
  explicit BackendPassword(QString encrypted) : encrypted_(std::move(encrypted)) {}

  QString encrypted_;
};

}  // namespace zelvane::client
