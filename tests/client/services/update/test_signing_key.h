/*
 * Makes a throwaway OpenSSL key, so a test can give its public half to the code that checks
 * signatures and sign messages with the private half, which stays inside the object.
 */
#pragma once

// A fresh Ed25519 key pair for a test: the public key's PEM and Base64 signatures of any bytes.

#include <memory>

#include <QByteArray>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace zelvane::client::testing {

class TestSigningKey {
 public:
  TestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

  QByteArray publicPem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key_.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO, so they are copied out before it is freed on return.
    return QByteArray(data, static_cast<qsizetype>(size));
  }

  QString signBase64(const QByteArray& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest is null because Ed25519 hashes the message itself; OpenSSL then signs only in one
    // shot.
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
    // An Ed25519 signature is 64 bytes long.
    QByteArray signature(64, '\0');
    size_t size = static_cast<size_t>(signature.size());
    EVP_DigestSign(context.get(), reinterpret_cast<uchar*>(signature.data()), &size,
                   reinterpret_cast<const uchar*>(message.constData()), static_cast<size_t>(message.size()));
    return QString::fromLatin1(signature.toBase64());
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace zelvane::client::testing
