// The cryptography of Linux builds: OpenSSL's libcrypto.

#include "protocol/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <mutex>

namespace zelvane::protocol {
namespace {

// Takes the oldest error from this thread's OpenSSL queue and removes it; the default text stays
// when the queue is empty.
std::string OpenSslError(const char* action) {
  char text[256] = "unknown error";
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  return std::string(action) + ": " + text;
}

// Fetched once: implicit fetching on every call is slow in OpenSSL 3.
const EVP_MD* Md5Algorithm() {
  static EVP_MD* algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return algorithm;
}
const EVP_CIPHER* AesEcbAlgorithm() {
  // Initialized once, even with several threads calling, and kept for the life of the process. A
  // failed fetch leaves null, which MakeContext checks.
  static EVP_CIPHER* algorithm = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  return algorithm;
}

struct ContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

// The key is loaded here once, so later updates need only data. Each step runs only if the one
// before succeeded, and padding is set after initialization because it applies to a prepared
// context. With padding left on, decryption would hold back the last block.
common::Result<CipherContext> MakeContext(const Aes128Key& key, bool encrypt) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || AesEcbAlgorithm() == nullptr ||
      EVP_CipherInit_ex2(context.get(), AesEcbAlgorithm(), key.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    return common::MakeError(OpenSslError("failed to create AES-128 cipher"));
  }
  return context;
}

// No final call is needed: whole blocks leave nothing buffered, so the same context serves the
// next call.
void Run(EVP_CIPHER_CTX* context, ByteView input, MutableByteView output) {
  int written = 0;
  // ECB without padding over whole blocks cannot fail once the context exists.
  EVP_CipherUpdate(context, output.data(), &written, input.data(), static_cast<int>(input.size()));
}

}  // namespace

Md5Digest Md5(std::initializer_list<ByteView> pieces) {
  Md5Digest digest{};
  struct Deleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  // One context per thread avoids both a lock and an allocation on every call; the init below
  // resets it for each digest.
  thread_local std::unique_ptr<EVP_MD_CTX, Deleter> context(EVP_MD_CTX_new());
  EVP_DigestInit_ex2(context.get(), Md5Algorithm(), nullptr);
  // Piece boundaries do not affect the result: "ab" then "c" hashes like "abc".
  for (ByteView piece : pieces) EVP_DigestUpdate(context.get(), piece.data(), piece.size());
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return digest;
}

Sha256Digest Sha256(ByteView bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // SHA-256 of an in-memory buffer only fails when the library itself is broken.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string Base64Encode(ByteView bytes) {
  if (bytes.empty()) return {};
  // The extra byte is for the terminating NUL that EVP_EncodeBlock writes. Four input bytes need 4
  // * 2 + 1 = 9, and the resize then trims to the 8 characters reported.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

ByteBuffer detail::DecodeCheckedBase64(std::string_view text) {
  // Three bytes for every four characters, padding included, since the decoder writes whole
  // groups.
  ByteBuffer bytes(text.size() / 4 * 3);
  const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // The block decoder counts the padding as zero bytes.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  // "QQ==" decodes to 3 bytes, less 2 of padding, leaving 1. A decoder failure returns -1 and
  // yields an empty buffer; padding is not subtracted then, as the unsigned size would wrap.
  bytes.resize(static_cast<std::size_t>(std::max(decoded, 0)) - (decoded > 0 ? padding : 0));
  return bytes;
}

// Separate contexts and locks let one thread encrypt while another decrypts; calls in the same
// direction take turns.
struct Aes128Ecb::Contexts {
  CipherContext encrypt;
  CipherContext decrypt;
  std::mutex encrypt_mutex;  // a cipher context is not safe for concurrent updates
  std::mutex decrypt_mutex;
};

Aes128Ecb::Aes128Ecb(std::unique_ptr<Contexts> contexts) : contexts_(std::move(contexts)) {}
// Defined here because destroying the unique_ptr needs the complete Contexts type, which the
// header only declares.
Aes128Ecb::~Aes128Ecb() = default;

common::Result<std::unique_ptr<Aes128Ecb>> Aes128Ecb::Create(const Aes128Key& key) {
  auto encrypt = MakeContext(key, true);
  if (!encrypt) return encrypt.GetError();
  auto decrypt = MakeContext(key, false);
  if (!decrypt) return decrypt.GetError();
  auto contexts = std::make_unique<Contexts>();
  contexts->encrypt = std::move(*encrypt);
  contexts->decrypt = std::move(*decrypt);
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Aes128Ecb>(new Aes128Ecb(std::move(contexts)));
}

void Aes128Ecb::Encrypt(ByteView input, MutableByteView output) const {
  // The lock covers the whole buffer, so a long input delays other encrypting threads until it is
  // done.
  std::lock_guard lock(contexts_->encrypt_mutex);
  Run(contexts_->encrypt.get(), input, output);
}

void Aes128Ecb::Decrypt(ByteView input, MutableByteView output) const {
  std::lock_guard lock(contexts_->decrypt_mutex);
  Run(contexts_->decrypt.get(), input, output);
}

}  // namespace zelvane::protocol
