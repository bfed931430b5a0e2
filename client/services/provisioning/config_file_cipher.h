#pragma once

// The encrypted configuration file that the UI writes and zelvane-service reads: the standard
// Base64 text (with padding) of the UTF-8 JSON XORed byte by byte with a 32-byte key,
//   key = SHA-256(domain, type, version, configuration-file key constant, device salt)
// concatenated without separators (the backend derives the salt from the device UUID it is
// sent). The type is the one the file was stored under, so a file decrypts under no other.

#include <QByteArray>
#include <QString>

namespace zelvane::client {

class ConfigFileCipher {
 public:
  static QByteArray key(const QString& domain, const QString& type, const QString& version, const QString& deviceSalt);
  static QByteArray encrypt(const QByteArray& plain, const QByteArray& key);
  // The plain bytes; empty when `text` is not Base64. A wrong key gives noise, not a failure.
  static QByteArray decrypt(const QByteArray& text, const QByteArray& key);
};

}  // namespace zelvane::client
