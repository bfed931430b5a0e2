/*
 * Loads an Ed25519 private key from a PEM file, signs byte strings with it and writes out its
 * public half. Load is the way to obtain a signer, and copies of a signer share one key. Loading
 * and writing report errors, while a failed signing shows only as an empty string.
 */
#include "update_signer.h"

#include <vector>

#include <openssl/pem.h>

namespace zelvane::devcloud {
namespace {

struct BioFree { void operator()(BIO* bio) const { BIO_free(bio); } };
struct MdFree { void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); } };

}  // namespace

common::Result<UpdateSigner> UpdateSigner::Load(const std::filesystem::path& private_key_pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(private_key_pem.c_str(), "r"));
  if (!bio) return common::MakeError("failed to read the update signing key " + private_key_pem.string());
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!key) return common::MakeError("failed to read the update signing key " + private_key_pem.string() + ": not a PEM key");
  // The signer owns the key from here on, so the early return for a wrong key type frees it too.
  UpdateSigner signer(key);
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    return common::MakeError("the update signing key " + private_key_pem.string() + " is not an Ed25519 key");
  }
  return signer;
}

std::string UpdateSigner::SignBase64(std::string_view bytes) const {
  std::unique_ptr<EVP_MD_CTX, MdFree> context(EVP_MD_CTX_new());
  std::size_t size = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Ed25519 does its own hashing, so no digest is named, and OpenSSL signs the message in one
  // call. The call without an output buffer only asks for the signature size.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, data, bytes.size()) != 1) {
    return {};
  }
  std::vector<unsigned char> signature(size);
  if (EVP_DigestSign(context.get(), signature.data(), &size, data, bytes.size()) != 1) return {};
  // Four characters per started group of three bytes: a 64-byte signature needs 4 * 22 = 88.
  std::string base64(4 * ((size + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), signature.data(),
                                      static_cast<int>(size));
  base64.resize(static_cast<std::size_t>(written));
  return base64;
}

common::Error UpdateSigner::WritePublicKey(const std::filesystem::path& file) const {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(file.c_str(), "w"));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1) {
    return common::MakeError("failed to write " + file.string());
  }
  return {};
}

}  // namespace zelvane::devcloud
