#include "config/credential.h"

#include <array>
#include <cstddef>
#include <span>

#include "build_settings.h"
#include "common/hex.h"
#include "protocol/crypto.h"

namespace zelvane::config {
namespace {

using Digest = protocol::Sha256Digest;

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Digest Sha256(std::string_view bytes) { return protocol::Sha256(Bytes(bytes)); }

void XorWithKey(std::string& bytes, const Digest& key) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
}

std::string Base64Encode(std::string_view bytes) { return protocol::Base64Encode(Bytes(bytes)); }

common::Result<std::string> Base64Decode(std::string_view text) {
  auto bytes = protocol::Base64Decode(text);
  if (!bytes) return bytes.GetError();
  return std::string(bytes->begin(), bytes->end());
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
