#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "protocol/bytes.h"

namespace zelvane::protocol {

// The hashing, cipher and Base64 that the protocol and the stored credentials need, from the
// system's cryptographic library: OpenSSL on Linux, CNG (bcrypt) on Windows.

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Aes128Key = std::array<std::uint8_t, 16>;

// MD5 over the pieces fed in order.
Md5Digest Md5(std::initializer_list<ByteView> pieces);
Sha256Digest Sha256(ByteView bytes);

// Standard Base64 with padding.
std::string Base64Encode(ByteView bytes);
// Standard Base64 with padding, nothing else (no whitespace, no '=' but at the end). The error
// names the offset only, never the text, which may be a password.
common::Result<ByteBuffer> Base64Decode(std::string_view text);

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
  struct Contexts;  // the library's own
  explicit Aes128Ecb(std::unique_ptr<Contexts> contexts);
  std::unique_ptr<Contexts> contexts_;
};

namespace detail {
// Decodes text that Base64Decode has checked: whole groups of four, padding only at the end.
ByteBuffer DecodeCheckedBase64(std::string_view text);
}  // namespace detail

}  // namespace zelvane::protocol
