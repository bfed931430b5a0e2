#pragma once

// The X-Auth request signature the UI puts on its cloud requests: HMAC-SHA256 (lower-case hex)
// of the canonical string "POST\n<path>\n\n<sha256 hex of the body>\n<timestamp>\n<nonce>".
// Lookup and update checks are signed with a platform secret, downloads with the SaaS secret of
// the organisation's application id.

#include <optional>
#include <string>
#include <string_view>

namespace zelvane::devcloud {

struct AuthHeaders {
  std::string app_id;     // X-Auth-AppId
  std::string timestamp;  // X-Auth-Timestamp
  std::string nonce;      // X-Auth-Nonce
  std::string sign;       // X-Auth-Sign
};

std::string Sha256Hex(std::string_view bytes);
std::string HmacSha256Hex(std::string_view key, std::string_view message);
std::string CanonicalString(std::string_view body, std::string_view path, std::string_view timestamp,
                            std::string_view nonce);

// The secret of a platform application id ("mobile_windows", ...), from the build settings.
std::optional<std::string> PlatformSecret(std::string_view app_id);
// The SaaS secret of an organisation's application id.
std::string SaasSecretFor(std::string_view app_id);

// True when every header is present and the signature is that of `body` for `path` under
// `secret` (compared in constant time).
bool SignatureMatches(const AuthHeaders& headers, std::string_view body, std::string_view path,
                      std::string_view secret);

}  // namespace zelvane::devcloud
