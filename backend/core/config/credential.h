#pragma once

// The reversible encodings shared with the desktop UI: the password as the UI sends it to the
// backend, and the key material of the encrypted configuration files it stores.

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/secret.h"

namespace zelvane::config {

// Standard Base64, then XOR with the 32-byte key derived from the build's device-identifier and
// application-key constants. Text that is not valid Base64 is an error (whose text never
// contains the input).
common::Result<common::Secret> SimpleDecryptCredential(std::string_view encoded);
// The UI's side of the same encoding; the backend's tests and tools use it.
std::string SimpleEncryptCredential(std::string_view password);

// 16 lower-case hexadecimal characters derived from the installation's device UUID.
std::string DeviceSalt(std::string_view device_uuid);

// Configuration files: Base64 of the plain bytes XORed with SHA-256(domain, service type,
// version, the build's configuration-file key, device salt).
common::Result<std::string> DecryptConfigText(std::string_view base64_text, std::string_view domain,
                                              std::string_view service_type, std::string_view version,
                                              std::string_view device_uuid);
std::string EncryptConfigText(std::string_view plain, std::string_view domain, std::string_view service_type,
                              std::string_view version, std::string_view device_uuid);

}  // namespace zelvane::config
