#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "common/error.h"
#include "protocol/bytes.h"

namespace zelvane::protocol {

using Md5Digest = std::array<std::uint8_t, 16>;
using Aes128Key = std::array<std::uint8_t, 16>;

// MD5 over the pieces fed in order.
Md5Digest Md5(std::initializer_list<ByteView> pieces);

// AES-128 in electronic code book mode: every 16-byte block on its own, no padding. Safe to use
// from several threads; encryption and decryption each keep one prepared cipher context.
class Aes128Ecb {
 public:
  // Fails with the cipher library's error when the context cannot be made.
  static common::Result<std::unique_ptr<Aes128Ecb>> Create(const Aes128Key& key);
  ~Aes128Ecb();

  // `input` and `output` have the same length, a multiple of 16; they may be the same buffer.
  void Encrypt(ByteView input, MutableByteView output) const;
  void Decrypt(ByteView input, MutableByteView output) const;

 private:
  struct Contexts;
  explicit Aes128Ecb(std::unique_ptr<Contexts> contexts);
  std::unique_ptr<Contexts> contexts_;
};

}  // namespace zelvane::protocol
