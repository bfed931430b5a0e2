#include "services/config/simple_encryptor.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QStringDecoder>

#include "build_settings.h"

namespace zelvane::client {
namespace {

QByteArray bytesOf(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

const QByteArray& key() {
  static const QByteArray computed = QCryptographicHash::hash(
      bytesOf(build::kDeviceIdConstant) + bytesOf(build::kDeviceIdConstant) + bytesOf(build::kAppKeyConstant),
      QCryptographicHash::Sha256);
  return computed;
}

void xorWithKey(QByteArray& bytes) {
  const QByteArray& k = key();
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ k[i % k.size()]);
}

// Padded standard Base64 only, as the backend accepts it: a length of a multiple of four, the
// alphabet, and "=" only as the last one or two characters.
bool isStrictBase64(const QByteArray& text) {
  if (text.size() % 4 != 0) return false;
  const qsizetype padding = text.endsWith("==") ? 2 : text.endsWith('=') ? 1 : 0;
  for (qsizetype i = 0; i < text.size() - padding; ++i) {
    const char c = text[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')) {
      return false;
    }
  }
  return true;
}

}  // namespace

QString SimpleEncryptor::encrypt(const QString& text) const {
  QByteArray bytes = text.toUtf8();
  xorWithKey(bytes);
  return QString::fromLatin1(bytes.toBase64());
}

QString SimpleEncryptor::decrypt(const QString& text) const {
  const QByteArray encoded = text.toLatin1();
  // toLatin1() turns any other character into '?', which the check refuses.
  if (!isStrictBase64(encoded)) return {};
  auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return {};
  QByteArray bytes = std::move(decoded.decoded);
  xorWithKey(bytes);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString result = utf8(bytes);
  return utf8.hasError() ? QString() : result;
}

}  // namespace zelvane::client
