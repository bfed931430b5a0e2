#include "protocol/encryptor.h"

#include <cstring>

#include <fmt/format.h>

namespace zelvane::protocol {
namespace {

constexpr std::size_t kAesBlock = 16;

class PlainEncryptor final : public Encryptor {
 public:
  PlainEncryptor() : Encryptor(EncryptionMethod::None) {}
  std::size_t EncryptInto(ByteView input, MutableByteView output) const override {
    if (!input.empty() && input.data() != output.data()) std::memmove(output.data(), input.data(), input.size());
    return input.size();
  }
  common::Result<std::size_t> DecryptInto(ByteView input, MutableByteView output) const override {
    return EncryptInto(input, output);
  }
};

class XorEncryptor final : public Encryptor {
 public:
  explicit XorEncryptor(const Session128Key& key) : Encryptor(EncryptionMethod::Xor) {
    std::memcpy(key8_, key.data(), sizeof key8_);
  }
  std::size_t EncryptInto(ByteView input, MutableByteView output) const override {
    XorWithKey(input, output, key8_);
    return input.size();
  }
  common::Result<std::size_t> DecryptInto(ByteView input, MutableByteView output) const override {
    return EncryptInto(input, output);
  }

 private:
  std::uint8_t key8_[8];
};

class AesEncryptor final : public Encryptor {
 public:
  explicit AesEncryptor(std::unique_ptr<Aes128Ecb> block) : Encryptor(EncryptionMethod::Aes), block_(std::move(block)) {}

  std::size_t EncryptedSize(std::size_t plain_size) const override {
    return (plain_size + kAesBlock - 1) / kAesBlock * kAesBlock;
  }
  std::size_t EncryptInto(ByteView input, MutableByteView output) const override {
    if (input.empty()) return 0;
    const std::size_t padded = EncryptedSize(input.size());
    if (input.data() != output.data()) std::memmove(output.data(), input.data(), input.size());
    std::memset(output.data() + input.size(), 0, padded - input.size());
    block_->Encrypt(output.first(padded), output.first(padded));
    return padded;
  }
  common::Result<std::size_t> DecryptInto(ByteView input, MutableByteView output) const override {
    if (input.empty()) return std::size_t{0};
    if (input.size() % kAesBlock != 0) {
      return common::MakeError(fmt::format("encrypted data length must be a multiple of {} bytes, got {} bytes",
                                           kAesBlock, input.size()));
    }
    block_->Decrypt(input, output.first(input.size()));
    return input.size();
  }

 private:
  std::unique_ptr<Aes128Ecb> block_;
};

}  // namespace

// On x86-64 ELF targets the compiler also emits AVX-512 and AVX2 versions of the XOR loop and one
// is picked at load time; elsewhere the portable version serves. ThreadSanitizer instruments the
// load-time chooser, which then runs before its runtime exists, so its builds use the portable one.
#if defined(__SANITIZE_THREAD__)
#define ZELVANE_NO_VECTOR_CLONES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELVANE_NO_VECTOR_CLONES 1
#endif
#endif
#if defined(__x86_64__) && defined(__ELF__) && !defined(ZELVANE_NO_VECTOR_CLONES)
#define ZELVANE_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define ZELVANE_VECTOR_CLONES
#endif

namespace {

// The versions are made of a definition no earlier declaration names: clang 14, given a
// declaration without the attribute first (the header's), builds one function for the first
// target only, which stops with an illegal instruction on a CPU without AVX-512.
ZELVANE_VECTOR_CLONES
void XorWithKeyVectors(ByteView input, MutableByteView output, const std::uint8_t* key8) {
  // The key repeats every 8 bytes, so any run of whole 8-byte groups takes the key word (or that
  // word repeated) whole. 32-byte vectors, two at a time, cover the bulk; 8-byte words and then
  // single bytes cover the tail. memcpy keeps every load and store legal at any alignment and
  // compiles to plain vector moves.
  using Block = std::uint8_t __attribute__((vector_size(64)));
  const std::size_t size = input.size();
  const std::uint8_t* in = input.data();
  std::uint8_t* out = output.data();
  std::uint64_t key_word;
  std::memcpy(&key_word, key8, sizeof key_word);
  Block key_block;
  for (std::size_t k = 0; k < sizeof key_block; k += 8) std::memcpy(reinterpret_cast<std::uint8_t*>(&key_block) + k, key8, 8);

  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    Block a;
    std::memcpy(&a, in + i, 64);
    a ^= key_block;
    std::memcpy(out + i, &a, 64);
  }
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, in + i, sizeof word);
    word ^= key_word;
    std::memcpy(out + i, &word, sizeof word);
  }
  for (; i < size; ++i) out[i] = in[i] ^ key8[i % 8];
}

}  // namespace

void XorWithKey(ByteView input, MutableByteView output, const std::uint8_t* key8) {
  XorWithKeyVectors(input, output, key8);
}

Session128Key SessionKey(std::string_view username, std::string_view password) {
  const auto bytes = [](std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  return Md5({bytes(username), bytes(password)});
}

common::Result<std::unique_ptr<Encryptor>> NewEncryptor(EncryptionMethod method, std::string_view username,
                                                        std::string_view password, const common::LoggerPtr& log) {
  const common::LoggerPtr narrowed = log ? log->WithModule("encryption") : nullptr;
  const Session128Key key = SessionKey(username, password);
  switch (method) {
    case EncryptionMethod::None:
      return std::unique_ptr<Encryptor>(std::make_unique<PlainEncryptor>());
    case EncryptionMethod::Xor:
      return std::unique_ptr<Encryptor>(std::make_unique<XorEncryptor>(key));
    case EncryptionMethod::Aes: {
      auto block = Aes128Ecb::Create(key);
      if (!block) return common::WrapError("failed to create AES cipher", block.GetError());
      return std::unique_ptr<Encryptor>(std::make_unique<AesEncryptor>(std::move(*block)));
    }
  }
  if (narrowed) narrowed->Error("Unsupported encryption method", common::Int("method", static_cast<int>(method)));
  return common::MakeError(fmt::format("unsupported encryption method: {}", static_cast<int>(method)));
}

common::Result<ByteBuffer> Encryptor::Encrypt(ByteView data) const {
  ByteBuffer out(EncryptedSize(data.size()));
  out.resize(EncryptInto(data, out));
  return out;
}

common::Result<ByteBuffer> Encryptor::Decrypt(ByteView data) const {
  ByteBuffer out(data.size());
  auto written = DecryptInto(data, out);
  if (!written) return written.GetError();
  return out;
}

common::Result<Packet> Encryptor::EncryptPacket(const Packet& packet) const {
  if (method_ == EncryptionMethod::None) return packet;
  auto data = Encrypt(packet.data);
  if (!data) return data.GetError();
  PacketHeader header = packet.header;
  header.encrypt = method_;
  return Packet{header, std::move(*data)};
}

common::Result<Packet> Encryptor::DecryptPacket(const Packet& packet) const {
  Packet copy = packet;
  auto size = DecryptPacketInPlace(copy);
  if (!size) return size.GetError();
  copy.data.resize(*size);
  return copy;
}

common::Result<std::size_t> Encryptor::DecryptPacketInPlace(Packet& packet) const {
  if (method_ == EncryptionMethod::None) return packet.data.size();
  if (packet.header.encrypt != method_) {
    return common::MakeError(fmt::format("packet encryption method mismatch: expected {}, got {}",
                                         static_cast<int>(method_), static_cast<int>(packet.header.encrypt)));
  }
  return DecryptInto(packet.data, packet.data);
}

}  // namespace zelvane::protocol
