/*
 * Turns a configuration's JSON bytes into the text kept on disk and back: key() hashes the
 * identifying parts with the salt, and decrypt() undoes encrypt() in reverse order under the same
 * key.
 */
#include "services/provisioning/config_file_cipher.h"

#include <QCryptographicHash>

#include "build_settings.h"

namespace zelvane::client {

namespace {

// The key repeats, so with 32 bytes, byte 32 meets key byte 0 again. A second pass restores the
// input. The key must not be empty.
QByteArray xored(QByteArray bytes, const QByteArray& key) {
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
  return bytes;
}

}  // namespace

QByteArray ConfigFileCipher::key(const QString& domain, const QString& type, const QString& version,
                                 const QString& deviceSalt) {
  QByteArray material = domain.toUtf8() + type.toUtf8() + version.toUtf8();
  material.append(build::kConfigFileAppKey.data(), static_cast<qsizetype>(build::kConfigFileAppKey.size()));
  material += deviceSalt.toUtf8();
  return QCryptographicHash::hash(material, QCryptographicHash::Sha256);
}

QByteArray ConfigFileCipher::encrypt(const QByteArray& plain, const QByteArray& key) {
  return xored(plain, key).toBase64();
}

QByteArray ConfigFileCipher::decrypt(const QByteArray& text, const QByteArray& key) {
  const auto decoded = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return {};
  return xored(*decoded, key);
}

}  // namespace zelvane::client
