#pragma once

// Payload encryption of DATAENC packets.
//
// Session key: MD5(user name bytes ++ password bytes), no separator.
//   method 0 (none): data passes unchanged.
//   method 1 (XOR):  byte i ^= key[i % 8]; only the key's first 8 bytes take part. Encrypt and
//                    decrypt are the same operation.
//   method 2 (AES):  AES-128 over each 16-byte block on its own (ECB); the plain text is
//                    zero-filled to a multiple of 16, and the fill stays on decryption (the IP
//                    packet's own length tells where it ends).
//
// An Encryptor holds no mutable state after creation: the adapter reader (encrypting) and the
// receiver (decrypting) share one without a lock. The *Into forms write into the caller's buffer
// and allocate nothing; they are what the data path uses.

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/error.h"
#include "common/logger.h"
#include "protocol/packet.h"

namespace zelvane::protocol {

class Encryptor {
 public:
  virtual ~Encryptor() = default;

  common::Result<ByteBuffer> Decrypt(ByteView data) const;
  // Fails with "packet encryption method mismatch: expected X, got Y" (methods 1 and 2); method 0
  // passes any packet through.
  common::Result<Packet> DecryptPacket(const Packet& packet) const;
  // The same, decrypting in the packet's own data; returns the length of the plain data.
  common::Result<std::size_t> DecryptPacketInPlace(Packet& packet) const;
  common::Result<ByteBuffer> Encrypt(ByteView data) const;
  // The same header with Encrypt set to this method, and the encrypted data.
  common::Result<Packet> EncryptPacket(const Packet& packet) const;
  EncryptionMethod Method() const { return method_; }

  // The length `plain_size` bytes take once encrypted.
  virtual std::size_t EncryptedSize(std::size_t plain_size) const { return plain_size; }
  // Encrypts `input` into `output`, which holds at least EncryptedSize(input.size()) bytes and may
  // be the same memory as `input`. Returns the number of bytes written.
  virtual std::size_t EncryptInto(ByteView input, MutableByteView output) const = 0;
  // Decrypts `input` into `output` (at least input.size() bytes, may be the same memory).
  // Returns the number of bytes written.
  virtual common::Result<std::size_t> DecryptInto(ByteView input, MutableByteView output) const = 0;

 protected:
  explicit Encryptor(EncryptionMethod method) : method_(method) {}

 private:
  EncryptionMethod method_;
};

using Session128Key = std::array<std::uint8_t, 16>;

// MD5 of the user name's bytes followed by the password's bytes.
Session128Key SessionKey(std::string_view username, std::string_view password);

// Fails with "unsupported encryption method: N" or "failed to create AES cipher: <cause>".
common::Result<std::unique_ptr<Encryptor>> NewEncryptor(EncryptionMethod method, std::string_view username,
                                                        std::string_view password, const common::LoggerPtr& log);

// XOR of `input` with the repeating 8-byte key into `output` (same length, may alias `input`),
// a machine word at a time.
void XorWithKey(ByteView input, MutableByteView output, const std::uint8_t* key8);

}  // namespace zelvane::protocol
