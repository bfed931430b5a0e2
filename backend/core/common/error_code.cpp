/*
 * Turns an error code into its name, falling back to the number when the table has none. The table
 * stores runs of consecutive codes, so a name is found by its offset from the start of its run.
 */
#include "common/error_code.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace zelvane::common {
namespace {

struct NamedRange {
  std::int32_t first;
  // Slots not filled by an initialiser are empty views, and so read as unnamed.
  std::array<std::string_view, 16> names;  // consecutive codes from `first`; empty = no name
};

// Each row starts at least 16 codes after the one before, so a code fits one row at most and row
// order does not affect the result. A skipped code needs an empty string to hold its place, or
// later names would move to the wrong code. The 7000 row uses all 16 slots.
constexpr std::array<NamedRange, 14> kNames{{
    {0, {"Unknown", "Internal", "InvalidArgument", "NotImplemented", "Unavailable", "Timeout", "Canceled",
         "AlreadyExists", "NotFound", "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
         "Aborted", "OutOfRange", "InvalidState"}},
    {100, {"NetworkError", "ConnectionFailed", "ConnectionClosed", "ConnectionTimeout", "ConnectionReset",
           "HostUnreachable", "DNSError"}},
    {201, {"AuthenticationFailed", "Unauthenticated", "Unauthorized", "SessionExpired", "InvalidCredentials"}},
    {300, {"TunnelError", "", "TunnelCloseFailed", "TunnelReadFailed", "TunnelWriteFailed", "TunnelConfigFailed"}},
    {400, {"ConfigError", "", "ConfigNotFound", "ConfigReadFailed", "ConfigWriteFailed", "ConfigParseFailed"}},
    {500, {"PlatformError", "PlatformNotSupported", "PlatformInitFailed", "PlatformIOError"}},
    {600, {"ProtocolError", "ProtocolInvalid", "", "", "", "ProtocolEncryptionFailed",
           "ProtocolDecryptionFailed", "PacketError"}},
    {1000, {"NetworkUnreachable", "NetworkTimeout", "NetworkDNSFailure", "NetworkConnectionReset",
            "NetworkConnectionClosed", "NetworkProxyError", "NetworkTLSError"}},
    {2000, {"AuthInvalidCredentials", "AuthExpiredCredentials", "AuthRateLimited", "AuthAccountLocked",
            "AuthTokenInvalid", "AuthTokenExpired", "AuthMissingCredentials"}},
    {3000, {"TunnelInitFailed", "TunnelClosedUnexpected", "TunnelPacketDropped", "TunnelDeviceError",
            "TunnelRouteError", "TunnelDNSError", "TunnelEncryptionError"}},
    {4000, {"ConfigInvalid", "ConfigMissing", "ConfigPermissionDenied", "ConfigReadError", "ConfigWriteError",
            "ConfigParseError", "ConfigValidationError"}},
    {5000, {"PlatformUnsupported", "PlatformPermissionDenied", "PlatformDriverError", "PlatformSystemError",
            "PlatformResourceError", "PlatformNetworkError", "PlatformFirewallError"}},
    {6000, {"ProtocolVersionMismatch", "ProtocolInvalidFormat", "ProtocolUnsupported",
            "ProtocolHandshakeFailed", "ProtocolEncryptionError", "ProtocolDecryptionError",
            "ProtocolAuthError"}},
    {7000, {"InvalidRequest", "InvalidCredentials", "Internal", "NotFound", "Unauthorized", "Forbidden",
            "Timeout", "Conflict", "TooManyRequests", "BadGateway", "ServiceUnavailable", "GatewayTimeout",
            "NoServersAvailable", "AuthFailed", "ConnectionFailed", "DisconnectionFailed"}},
}};

}  // namespace

std::string String(ErrorCode code) {
  const auto value = static_cast<std::int32_t>(code);
  for (const NamedRange& range : kNames) {
    // Keeps the offset from going negative before the cast to an unsigned type; a negative code
    // skips every row and prints as, say, ErrorCode(-1).
    if (value < range.first) continue;
    const auto offset = static_cast<std::size_t>(value - range.first);
    // 3003 gives offset 3 in the 3000 row, TunnelDeviceError; 301 hits an empty slot and 16 lies
    // past the first row, so both end as a number. Names are not unique: 205 and 7001 both give
    // InvalidCredentials.
    if (offset < range.names.size() && !range.names[offset].empty()) return std::string(range.names[offset]);
  }
  return fmt::format("ErrorCode({})", value);
}

}  // namespace zelvane::common
