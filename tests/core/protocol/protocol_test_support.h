/*
 * Computes the expected MD5 digests and single AES-128 blocks for protocol tests, and builds byte
 * strings from text, a build constant and other byte strings. The helpers share no state and
 * return new vectors, so calls can be nested freely.
 */
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "build_settings.h"

namespace zelvane::protocol::testing {

using Bytes = std::vector<std::uint8_t>;

// Reference computations straight through OpenSSL, independent of the code under test.
inline Bytes ReferenceMd5(const Bytes& input) {
  Bytes digest(16);
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

inline Bytes ReferenceAesEcb(const Bytes& key, const Bytes& block16) {
  Bytes out(16);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int written = 0;
  EVP_EncryptInit_ex(context, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  // Unpadded, one whole block in gives one whole block out, with nothing held back for a final
  // call.
  EVP_CIPHER_CTX_set_padding(context, 0);
  EVP_EncryptUpdate(context, out.data(), &written, block16.data(), 16);
  EVP_CIPHER_CTX_free(context);
  return out;
}

inline Bytes ConstantBytes() {
  // High byte first: 0x1234 would give {0x12, 0x34}.
  return {static_cast<std::uint8_t>(build::kProtocolConstant >> 8), static_cast<std::uint8_t>(build::kProtocolConstant)};
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace zelvane::protocol::testing
