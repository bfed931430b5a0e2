#include "config/credential.h"

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <span>

#include "build_settings.h"
#include "common/hex.h"

namespace zelvane::config {
namespace {

using Digest = std::array<unsigned char, 32>;

Digest Sha256(std::string_view bytes) {
  Digest digest{};
  unsigned int length = 0;
  // SHA-256 of an in-memory buffer only fails when the library itself is broken.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

void XorWithKey(std::string& bytes, const Digest& key) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
}

std::string Base64Encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

bool IsBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard Base64 with padding, nothing else: EVP_DecodeBlock alone would skip surrounding
// whitespace, accept '=' in odd places and count padding as zero bytes. The error names the offset
// only, never the text (which may be a password).
common::Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return common::MakeError("illegal base64 data at input byte " + std::to_string(text.size()));
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!IsBase64Character(text[i])) return common::MakeError("illegal base64 data at input byte " + std::to_string(i));
  }
  if (text.empty()) return std::string();
  std::string bytes(text.size() / 4 * 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (decoded < 0) return common::MakeError("illegal base64 data");
  bytes.resize(static_cast<std::size_t>(decoded) - padding);
  return bytes;
}

const Digest& CredentialKey() {
  static const Digest key = [] {
    std::string material;
    material.append(build::kDeviceIdConstant);
    material.append(build::kDeviceIdConstant);
    material.append(build::kAppKeyConstant);
    return Sha256(material);
  }();
  return key;
}

Digest ConfigKey(std::string_view domain, std::string_view service_type, std::string_view version,
                 std::string_view device_uuid) {
  std::string material;
  material.append(domain).append(service_type).append(version);
  material.append(build::kConfigFileAppKey);
  material.append(DeviceSalt(device_uuid));
  return Sha256(material);
}

}  // namespace

common::Result<common::Secret> SimpleDecryptCredential(std::string_view encoded) {
  auto bytes = Base64Decode(encoded);
  if (!bytes) return common::WrapError("failed to decode credential", bytes.GetError());
  XorWithKey(*bytes, CredentialKey());
  return common::Secret(std::move(*bytes));
}

std::string SimpleEncryptCredential(std::string_view password) {
  std::string bytes(password);
  XorWithKey(bytes, CredentialKey());
  return Base64Encode(bytes);
}

std::string DeviceSalt(std::string_view device_uuid) {
  std::string material(device_uuid);
  material.append(build::kConfigSalt);
  const Digest digest = Sha256(material);
  return common::HexString(std::span(digest).first(8));
}

common::Result<std::string> DecryptConfigText(std::string_view base64_text, std::string_view domain,
                                              std::string_view service_type, std::string_view version,
                                              std::string_view device_uuid) {
  auto bytes = Base64Decode(base64_text);
  if (!bytes) return common::WrapError("failed to decode base64", bytes.GetError());
  XorWithKey(*bytes, ConfigKey(domain, service_type, version, device_uuid));
  return std::move(*bytes);
}

std::string EncryptConfigText(std::string_view plain, std::string_view domain, std::string_view service_type,
                              std::string_view version, std::string_view device_uuid) {
  std::string bytes(plain);
  XorWithKey(bytes, ConfigKey(domain, service_type, version, device_uuid));
  return Base64Encode(bytes);
}

}  // namespace zelvane::config
