// Received DATAENC payloads through both ciphers: decryption never crashes, and it inverts
// encryption wherever it succeeds.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/encryptor.h"

using namespace zelvane::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto xor_encryptor = std::move(*NewEncryptor(EncryptionMethod::Xor, "fuzz", "key", nullptr));
  static const auto aes_encryptor = std::move(*NewEncryptor(EncryptionMethod::Aes, "fuzz", "key", nullptr));
  const ByteView input(data, size);

  auto plain = xor_encryptor->Decrypt(input);
  // Xor keeps the length, so every input has to decrypt, the empty one included.
  if (!plain || plain->size() != size) std::abort();
  auto again = xor_encryptor->Encrypt(*plain);
  if (!again || again->size() != size || (size && std::memcmp(again->data(), data, size) != 0)) std::abort();

  auto aes_plain = aes_encryptor->Decrypt(input);
  // Only whole 16-byte blocks may decrypt: 32 bytes must succeed, 33 must be refused, and 0 counts
  // as whole.
  if (aes_plain.Ok() != (size % 16 == 0)) std::abort();
  if (aes_plain) {
    auto aes_again = aes_encryptor->Encrypt(*aes_plain);
    // Encrypting again must restore the input exactly, so the cipher may neither add padding nor
    // vary between calls with the same key.
    if (!aes_again || aes_again->size() != size || (size && std::memcmp(aes_again->data(), data, size) != 0)) {
      std::abort();
    }
  }
  return 0;
}
