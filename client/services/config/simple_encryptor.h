#pragma once

// The reversible encryption of the user's password, shared with the backend: the UI remembers the
// password in this form and sends it so in its login and connect requests, and the backend's
// credential decoding reverses it. UTF-8 bytes XORed with a 32-byte key (SHA-256 of the
// device-identifier constant twice, then the application-key constant; build settings identical
// in both programs), as standard Base64 with padding. It hides the password from a casual look,
// no more: the key is in every copy of both programs.

#include <QString>

namespace zelvane::client {

class SimpleEncryptor {
 public:
  // Never fails; the empty text gives the empty text.
  QString encrypt(const QString& text) const;
  // The empty text when `text` is not padded standard Base64 (the backend's own check) or does
  // not decrypt to UTF-8.
  QString decrypt(const QString& text) const;
};

}  // namespace zelvane::client
