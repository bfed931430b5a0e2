/*
 * Recomputes the signature of a signed POST request and compares it with the one in the headers.
 * SignatureMatches builds the canonical string, which includes the body's SHA-256 digest, and
 * takes its HMAC under the secret the caller passes. That secret can come from PlatformSecret or
 * SaasSecretFor, depending on the kind of app id.
 */
#include "request_signature.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "client_build_settings.h"

namespace zelvane::devcloud {
namespace {

namespace settings = zelvane::build::client;

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: the byte 0xa7 becomes "a7".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return Hex(digest.data(), size);
}

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac.data(), &size);
  return Hex(mac.data(), size);
}

// Joins POST, the path, an empty line, the body digest, the timestamp and the nonce with newlines,
// and none at the end. Any change in order or line breaks changes the signature.
std::string CanonicalString(std::string_view body, std::string_view path, std::string_view timestamp,
                            std::string_view nonce) {
  std::string text = "POST\n";
  text.append(path).append("\n\n").append(Sha256Hex(body)).append("\n");
  text.append(timestamp).append("\n").append(nonce);
  return text;
}

// Gives no value for an unknown id, whereas SaasSecretFor always yields a secret.
std::optional<std::string> PlatformSecret(std::string_view app_id) {
  for (const auto& platform :
       {settings::kSigningAndroid, settings::kSigningWindows, settings::kSigningIos, settings::kSigningTest}) {
    if (platform.app_id == app_id) return std::string(platform.secret);
  }
  return std::nullopt;
}

std::string SaasSecretFor(std::string_view app_id) {
  if (app_id == "saas-zelvane" || app_id == "saas-korbine") return std::string(settings::kSaasFallbackSecret);
  if (app_id == "zelvane") return std::string(settings::kSaasPatternSecret);
  // The salt is the key and the id the message; the first 24 hex digits stand for 12 of the 32 MAC
  // bytes.
  return HmacSha256Hex(settings::kSaasSecretSalt, app_id).substr(0, 24);
}

bool SignatureMatches(const AuthHeaders& headers, std::string_view body, std::string_view path,
                      std::string_view secret) {
  if (headers.app_id.empty() || headers.timestamp.empty() || headers.nonce.empty() || headers.sign.empty()) {
    return false;
  }
  const std::string expected = HmacSha256Hex(secret, CanonicalString(body, path, headers.timestamp, headers.nonce));
  // The lengths must agree first, because CRYPTO_memcmp reads the same count from both sides. Its
  // running time does not depend on where they differ. The expected text is lower-case hex, so
  // upper-case digits do not match.
  return headers.sign.size() == expected.size() &&
         CRYPTO_memcmp(headers.sign.data(), expected.data(), expected.size()) == 0;
}

}  // namespace zelvane::devcloud
