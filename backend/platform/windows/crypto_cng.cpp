// The cryptography of Windows builds: CNG (bcrypt) for hashes and AES, the CryptoAPI's string
// conversion for Base64. Algorithm providers are opened once and shared; a key object is made per
// cipher direction.

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "protocol/crypto.h"

namespace zelvane::protocol {
namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

std::string StatusText(const char* action, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  return std::string(action) + ": NTSTATUS " + code;
}

// An algorithm provider opened on first use and kept for the process; nullptr when it cannot be
// opened (the calls below then fail as the library would).
BCRYPT_ALG_HANDLE Provider(const wchar_t* algorithm, bool ecb = false) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!Succeeded(::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0))) return nullptr;
  if (ecb && !Succeeded(::BCryptSetProperty(handle, BCRYPT_CHAINING_MODE,
                                            reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                                            sizeof BCRYPT_CHAIN_MODE_ECB, 0))) {
    ::BCryptCloseAlgorithmProvider(handle, 0);
    return nullptr;
  }
  return handle;
}

template <std::size_t N>
std::array<std::uint8_t, N> Hash(BCRYPT_ALG_HANDLE provider, std::initializer_list<ByteView> pieces) {
  std::array<std::uint8_t, N> digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Hashing memory only fails when the library itself is broken; the digest stays zero then.
  if (provider == nullptr || !Succeeded(::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) return digest;
  for (ByteView piece : pieces) {
    ::BCryptHashData(hash, const_cast<PUCHAR>(piece.data()), static_cast<ULONG>(piece.size()), 0);
  }
  ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  ::BCryptDestroyHash(hash);
  return digest;
}

}  // namespace

Md5Digest Md5(std::initializer_list<ByteView> pieces) {
  static const BCRYPT_ALG_HANDLE provider = Provider(BCRYPT_MD5_ALGORITHM);
  return Hash<16>(provider, pieces);
}

Sha256Digest Sha256(ByteView bytes) {
  static const BCRYPT_ALG_HANDLE provider = Provider(BCRYPT_SHA256_ALGORITHM);
  return Hash<32>(provider, {bytes});
}

std::string Base64Encode(ByteView bytes) {
  if (bytes.empty()) return {};
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD size = 0;
  if (!::CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), kFlags, nullptr, &size)) return {};
  std::string text(size, '\0');
  if (!::CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), kFlags, text.data(), &size)) return {};
  text.resize(size);  // without the terminating NUL
  return text;
}

ByteBuffer detail::DecodeCheckedBase64(std::string_view text) {
  DWORD size = static_cast<DWORD>(text.size() / 4 * 3);
  ByteBuffer bytes(size);
  if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, bytes.data(), &size,
                              nullptr, nullptr)) {
    return {};
  }
  bytes.resize(size);
  return bytes;
}

struct Aes128Ecb::Contexts {
  BCRYPT_KEY_HANDLE key = nullptr;
  std::mutex mutex;  // a key object is not to be used by two calls at once
  ~Contexts() {
    if (key != nullptr) ::BCryptDestroyKey(key);
  }
};

Aes128Ecb::Aes128Ecb(std::unique_ptr<Contexts> contexts) : contexts_(std::move(contexts)) {}
Aes128Ecb::~Aes128Ecb() = default;

common::Result<std::unique_ptr<Aes128Ecb>> Aes128Ecb::Create(const Aes128Key& key) {
  static const BCRYPT_ALG_HANDLE provider = Provider(BCRYPT_AES_ALGORITHM, true);
  if (provider == nullptr) return common::MakeError("failed to create AES-128 cipher: no AES-ECB provider");
  auto contexts = std::make_unique<Contexts>();
  const NTSTATUS status = ::BCryptGenerateSymmetricKey(provider, &contexts->key, nullptr, 0,
                                                       const_cast<PUCHAR>(key.data()), static_cast<ULONG>(key.size()), 0);
  if (!Succeeded(status)) return common::MakeError(StatusText("failed to create AES-128 cipher", status));
  return std::unique_ptr<Aes128Ecb>(new Aes128Ecb(std::move(contexts)));
}

void Aes128Ecb::Encrypt(ByteView input, MutableByteView output) const {
  std::lock_guard lock(contexts_->mutex);
  ULONG written = 0;
  ::BCryptEncrypt(contexts_->key, const_cast<PUCHAR>(input.data()), static_cast<ULONG>(input.size()), nullptr, nullptr,
                  0, output.data(), static_cast<ULONG>(output.size()), &written, 0);
}

void Aes128Ecb::Decrypt(ByteView input, MutableByteView output) const {
  std::lock_guard lock(contexts_->mutex);
  ULONG written = 0;
  ::BCryptDecrypt(contexts_->key, const_cast<PUCHAR>(input.data()), static_cast<ULONG>(input.size()), nullptr, nullptr,
                  0, output.data(), static_cast<ULONG>(output.size()), &written, 0);
}

}  // namespace zelvane::protocol
