#pragma once

#include <cstdint>
#include <string>

namespace zelvane::common {

// Numeric error codes carried by DetailedError and reported to the UI. Gaps in the numbering are
// deliberate: those numbers exist on the wire (200, 301, 401, 2100-2199) but have no name.
enum class ErrorCode : std::int32_t {
  Unknown = 0, Internal, InvalidArgument, NotImplemented, Unavailable, Timeout, Canceled, AlreadyExists,
  NotFound, PermissionDenied, ResourceExhausted, FailedPrecondition, Aborted, OutOfRange, InvalidState,

  NetworkError = 100, ConnectionFailed, ConnectionClosed, ConnectionTimeout, ConnectionReset,
  HostUnreachable, DNSError,

  // The engine's authentication failure; it has no name, so its text form is ErrorCode(200).
  AuthenticationRejected = 200,
  AuthenticationFailed = 201, Unauthenticated, Unauthorized, SessionExpired, InvalidCredentials,

  TunnelError = 300, TunnelCloseFailed = 302, TunnelReadFailed, TunnelWriteFailed, TunnelConfigFailed,
  ConfigError = 400, ConfigNotFound = 402, ConfigReadFailed, ConfigWriteFailed, ConfigParseFailed,
  PlatformError = 500, PlatformNotSupported, PlatformInitFailed, PlatformIOError,
  ProtocolError = 600, ProtocolInvalid = 601, ProtocolEncryptionFailed = 605, ProtocolDecryptionFailed,
  PacketError,

  NetworkUnreachable = 1000, NetworkTimeout, NetworkDNSFailure, NetworkConnectionReset,
  NetworkConnectionClosed, NetworkProxyError, NetworkTLSError,
  AuthInvalidCredentials = 2000, AuthExpiredCredentials, AuthRateLimited, AuthAccountLocked,
  AuthTokenInvalid, AuthTokenExpired, AuthMissingCredentials,
  TunnelInitFailed = 3000, TunnelClosedUnexpected, TunnelPacketDropped, TunnelDeviceError,
  TunnelRouteError, TunnelDNSError, TunnelEncryptionError,
  ConfigInvalid = 4000, ConfigMissing, ConfigPermissionDenied, ConfigReadError, ConfigWriteError,
  ConfigParseError, ConfigValidationError,
  PlatformUnsupported = 5000, PlatformPermissionDenied, PlatformDriverError, PlatformSystemError,
  PlatformResourceError, PlatformNetworkError, PlatformFirewallError,
  ProtocolVersionMismatch = 6000, ProtocolInvalidFormat, ProtocolUnsupported, ProtocolHandshakeFailed,
  ProtocolEncryptionError, ProtocolDecryptionError, ProtocolAuthError,

  // Codes of the local control API; their names repeat some of the general ones above.
  ApiInvalidRequest = 7000, ApiInvalidCredentials, ApiInternal, ApiNotFound, ApiUnauthorized,
  ApiForbidden, ApiTimeout, ApiConflict, ApiTooManyRequests, ApiBadGateway, ApiServiceUnavailable,
  ApiGatewayTimeout, ApiNoServersAvailable, ApiAuthFailed, ApiConnectionFailed, ApiDisconnectionFailed,
};

// The code's name ("TunnelDeviceError", "NoServersAvailable"), or "ErrorCode(N)" when it has none.
std::string String(ErrorCode code);

}  // namespace zelvane::common
