#pragma once

// Signs installers with the update key (Ed25519): the UI checks the Base64 signature of the
// update answer against the public half, which the cloud writes beside its certificates.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "common/error.h"

namespace zelvane::devcloud {

class UpdateSigner {
 public:
  // Reads an Ed25519 private key PEM.
  static common::Result<UpdateSigner> Load(const std::filesystem::path& private_key_pem);

  // The standard Base64 (padded) signature of `bytes`.
  std::string SignBase64(std::string_view bytes) const;
  common::Error WritePublicKey(const std::filesystem::path& file) const;

 private:
  struct KeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
  explicit UpdateSigner(EVP_PKEY* key) : key_(key, KeyFree()) {}
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace zelvane::devcloud
