/*
 * Decides whether a downloaded installer file matches its update offer. checkOffer judges the
 * offer's record alone, without touching the disk; verify repeats that check, then maps the file
 * and tests the digest first and the signature second. Refusals go through refuse, so the text in
 * the log and the text handed back are the same. The key and the log are set at construction and
 * no call changes the object, so calls do not depend on each other.
 */
#include "services/update/installer_verifier.h"

#include <memory>

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("UpdateService");

bool isSha256(const QString& type) {
  const QString upper = type.toUpper();
  return upper == QLatin1String("SHA-256") || upper == QLatin1String("SHA256");
}

// Ed25519 over `message` (pure Ed25519: no separate digest).
bool signatureMatches(const QByteArray& publicKeyPem, const uchar* message, qint64 size, const QByteArray& signature) {
  // The buffer reads the PEM in place without copying it, so publicKeyPem has to outlive the BIO.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.constData(), static_cast<int>(publicKeyPem.size())),
                                                 &BIO_free);
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  // A PEM block can hold other key kinds, such as RSA. Without the type test the key itself would
  // choose the algorithm used below.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // An empty file has no mapping, so its message pointer is null; this byte gives OpenSSL a valid
  // address to go with the length 0.
  static const uchar kNothing = 0;
  // OpenSSL verifies Ed25519 in one call over the whole message, which is why the file is mapped
  // in full instead of fed in pieces. The result is 1 on a match, 0 or negative otherwise, so
  // comparing with 1 also turns errors into a refusal.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const uchar*>(signature.constData()),
                          static_cast<size_t>(signature.size()), size > 0 ? message : &kNothing,
                          static_cast<size_t>(size)) == 1;
}

}  // namespace

InstallerVerifier::InstallerVerifier(QByteArray publicKeyPem, Log& log) : publicKeyPem_(std::move(publicKeyPem)), log_(log) {}

std::optional<QString> InstallerVerifier::refuse(QString reason) const {
  log_.warning(kModule, reason);
  return reason;
}

QByteArray InstallerVerifier::signatureOf(const UpdateInfo& info) {
  // A character outside the Base64 alphabet stops the decoding and gives an empty array instead of
  // being skipped, so a damaged signature fails the length test in checkOffer.
  const auto decoded = QByteArray::fromBase64Encoding(info.signature.value_or(QString()).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  return decoded ? *decoded : QByteArray();
}

std::optional<QString> InstallerVerifier::checkOffer(const UpdateInfo& info) const {
  const QString type = info.hashType.value_or(QString());
  if (!isSha256(type)) return refuse(QStringLiteral("Unsupported hash type: ") + type);
  // 64 bytes are 88 Base64 characters, padding included.
  constexpr qsizetype kEd25519SignatureBytes = 64;
  if (signatureOf(info).size() != kEd25519SignatureBytes) return refuse(QStringLiteral("The installer carries no valid signature"));
  return std::nullopt;
}

std::optional<QString> InstallerVerifier::verify(const QString& path, const UpdateInfo& info) const {
  if (std::optional<QString> unusable = checkOffer(info)) return unusable;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return refuse(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));

  // Both checks read the same mapped bytes.
  const qint64 size = file.size();
  // Mapping zero bytes fails in Qt, so an empty file skips it and goes on to the digest test with
  // a null pointer.
  const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
  if (size > 0 && !mapped) return refuse(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
  // Declared after `file`, so it runs first on each return below, while the file is still open.
  const auto unmap = qScopeGuard([&] {
    if (mapped) file.unmap(const_cast<uchar*>(mapped));
  });
  const QByteArrayView bytes(mapped, size);
  const QString actual = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  // toHex writes lower-case digits, so the offer's hash is lowered before comparing. A missing
  // hash cannot equal the 64 digits and is refused here.
  if (actual != info.hash.value_or(QString()).toLower()) {
    return refuse(QStringLiteral("Digest mismatch for %1: expected %2, got %3").arg(path, info.hash.value_or(QString()), actual));
  }
  if (!signatureMatches(publicKeyPem_, mapped, size, signatureOf(info))) {
    return refuse(QStringLiteral("The installer's signature does not match the update signing key"));
  }
  return std::nullopt;
}

}  // namespace zelvane::client
