/*
 * Looks up messages in English and Chinese for error codes. One constant table, fixed at compile
 * time, holds both languages side by side, and CatalogueMessage bisects it by code, so the table's
 * order is what makes lookups right. Nothing here changes at run time, which lets threads look up
 * messages without locking. Codes without an entry give no message, and the caller has to choose
 * what to show then.
 */
#include "common/error_catalogue.h"

#include <algorithm>
#include <array>

namespace zelvane::common {
namespace {

// One row of the table. The views point at string literals, which live as long as the program, so
// a message returned by CatalogueMessage can be kept without copying. Rows built from anything
// shorter-lived would break that.
struct CatalogueEntry {
  // The search key: a new row goes between its numeric neighbours, not at the end.
  ErrorCode code;
  std::string_view english;
  std::string_view chinese;
};

// Sorted by code, so lookups can bisect.
constexpr std::array<CatalogueEntry, 74> kCatalogue{{
    {ErrorCode::Unknown, "Unknown error", "未知错误"},
    {ErrorCode::Internal, "Internal error", "内部错误"},
    {ErrorCode::InvalidArgument, "Invalid argument", "参数无效"},
    {ErrorCode::NotImplemented, "Not implemented", "功能未实现"},
    {ErrorCode::Unavailable, "Service unavailable", "服务不可用"},
    {ErrorCode::AlreadyExists, "Already exists", "已存在"},
    {ErrorCode::NotFound, "Not found", "未找到"},
    {ErrorCode::PermissionDenied, "Permission denied", "权限不足"},
    {ErrorCode::ResourceExhausted, "Resources exhausted", "资源耗尽"},
    {ErrorCode::FailedPrecondition, "Operation not allowed in the current state", "当前状态下不允许此操作"},
    {ErrorCode::Aborted, "Operation aborted", "操作已中止"},
    {ErrorCode::OutOfRange, "Value out of range", "数值超出范围"},
    {ErrorCode::NetworkError, "Network error", "网络错误"},
    {ErrorCode::ConnectionFailed, "Connection failed", "连接失败"},
    {ErrorCode::AuthenticationFailed, "Authentication failed", "认证失败"},
    {ErrorCode::Unauthenticated, "Not authenticated", "未认证"},
    {ErrorCode::TunnelError, "Tunnel error", "隧道错误"},
    {ErrorCode::ConfigError, "Configuration error", "配置错误"},
    {ErrorCode::PlatformError, "Platform error", "平台错误"},
    {ErrorCode::ProtocolError, "Protocol error", "协议错误"},
    {ErrorCode::NetworkUnreachable, "Network unreachable", "网络不可达"},
    {ErrorCode::NetworkTimeout, "Network timed out", "网络超时"},
    {ErrorCode::NetworkDNSFailure, "DNS resolution failed", "域名解析失败"},
    {ErrorCode::NetworkConnectionReset, "Connection reset", "连接被重置"},
    {ErrorCode::NetworkConnectionClosed, "Connection closed", "连接已关闭"},
    {ErrorCode::NetworkProxyError, "Proxy error", "代理错误"},
    {ErrorCode::NetworkTLSError, "Secure connection failed", "安全连接失败"},
    {ErrorCode::AuthInvalidCredentials, "Invalid username or password", "用户名或密码错误"},
    {ErrorCode::AuthExpiredCredentials, "Credentials have expired", "凭据已过期"},
    {ErrorCode::AuthRateLimited, "Too many login attempts, please try again later", "登录尝试过多，请稍后再试"},
    {ErrorCode::AuthAccountLocked, "Account is locked", "账户已锁定"},
    {ErrorCode::AuthTokenInvalid, "Invalid token", "令牌无效"},
    {ErrorCode::AuthTokenExpired, "Token has expired", "令牌已过期"},
    {ErrorCode::AuthMissingCredentials, "Username or password is missing", "缺少用户名或密码"},
    {ErrorCode::TunnelInitFailed, "Failed to initialize VPN tunnel", "VPN隧道初始化失败"},
    {ErrorCode::TunnelClosedUnexpected, "VPN tunnel closed unexpectedly", "VPN隧道意外关闭"},
    {ErrorCode::TunnelPacketDropped, "VPN packet dropped", "VPN数据包被丢弃"},
    {ErrorCode::TunnelDeviceError, "Virtual network adapter error", "虚拟网卡错误"},
    {ErrorCode::TunnelRouteError, "Failed to configure VPN routes", "配置VPN路由失败"},
    {ErrorCode::TunnelDNSError, "Failed to configure VPN DNS", "配置VPN DNS失败"},
    {ErrorCode::TunnelEncryptionError, "VPN encryption error", "VPN加密错误"},
    {ErrorCode::ConfigInvalid, "Invalid configuration", "配置无效"},
    {ErrorCode::ConfigMissing, "Configuration is missing", "缺少配置"},
    {ErrorCode::ConfigPermissionDenied, "No permission to access the configuration", "无权访问配置"},
    {ErrorCode::ConfigReadError, "Failed to read configuration", "读取配置失败"},
    {ErrorCode::ConfigWriteError, "Failed to write configuration", "写入配置失败"},
    {ErrorCode::ConfigParseError, "Failed to parse configuration", "解析配置失败"},
    {ErrorCode::ConfigValidationError, "Configuration validation failed", "配置校验失败"},
    {ErrorCode::PlatformUnsupported, "Platform not supported", "不支持的平台"},
    {ErrorCode::PlatformPermissionDenied, "Administrator rights are required", "需要管理员权限"},
    {ErrorCode::PlatformDriverError, "Network adapter driver error", "网卡驱动错误"},
    {ErrorCode::PlatformSystemError, "System error", "系统错误"},
    {ErrorCode::PlatformResourceError, "System resources unavailable", "系统资源不可用"},
    {ErrorCode::PlatformNetworkError, "System network error", "系统网络错误"},
    {ErrorCode::PlatformFirewallError, "Firewall error", "防火墙错误"},
    {ErrorCode::ProtocolVersionMismatch, "Protocol version mismatch", "协议版本不匹配"},
    {ErrorCode::ProtocolInvalidFormat, "Invalid protocol format", "协议格式无效"},
    {ErrorCode::ProtocolUnsupported, "Protocol not supported", "不支持的协议"},
    {ErrorCode::ProtocolHandshakeFailed, "Protocol handshake failed", "协议握手失败"},
    {ErrorCode::ProtocolEncryptionError, "Encryption failed", "加密失败"},
    {ErrorCode::ProtocolDecryptionError, "Decryption failed", "解密失败"},
    {ErrorCode::ProtocolAuthError, "Protocol authentication failed", "协议认证失败"},
    {ErrorCode::ApiInvalidRequest, "Invalid request format or parameters", "请求格式或参数无效"},
    {ErrorCode::ApiInvalidCredentials, "Invalid credentials", "凭据无效"},
    {ErrorCode::ApiInternal, "Internal server error", "服务器内部错误"},
    {ErrorCode::ApiNotFound, "Resource not found", "资源不存在"},
    {ErrorCode::ApiUnauthorized, "Unauthorized", "未授权"},
    {ErrorCode::ApiForbidden, "Access forbidden", "禁止访问"},
    {ErrorCode::ApiTimeout, "Request timed out", "请求超时"},
    {ErrorCode::ApiConflict, "Request conflicts with the current state", "请求与当前状态冲突"},
    {ErrorCode::ApiTooManyRequests, "Too many requests", "请求过于频繁"},
    {ErrorCode::ApiBadGateway, "Bad gateway", "网关错误"},
    {ErrorCode::ApiServiceUnavailable, "Service temporarily unavailable", "服务暂时不可用"},
    {ErrorCode::ApiGatewayTimeout, "Gateway timed out", "网关超时"},
}};

// Stops the build when a row is out of order, since a misplaced row could make the bisection miss
// codes that are listed. It also catches an array size set too high: the spare rows would be
// zero-filled, and code 0 after larger codes breaks the order. Equal neighbours pass this check,
// and the lookup would then return the first of the two.
static_assert(std::is_sorted(kCatalogue.begin(), kCatalogue.end(),
                             [](const auto& a, const auto& b) { return a.code < b.code; }));

}  // namespace

std::optional<std::string_view> CatalogueMessage(ErrorCode code, Language language) {
  // Finds the first row whose code is not below the wanted one, in about seven comparisons for 74
  // rows.
  auto it = std::lower_bound(kCatalogue.begin(), kCatalogue.end(), code,
                             [](const CatalogueEntry& entry, ErrorCode wanted) { return entry.code < wanted; });
  // For a code that is not listed, lower_bound lands on the next larger one, or on end() when the
  // wanted code is above every row. The end test must come first, because end() must not be
  // dereferenced.
  if (it == kCatalogue.end() || it->code != code) return std::nullopt;
  // Only Chinese is tested for, so a further Language value would get the English text until a
  // case for it is added.
  return language == Language::Chinese ? it->chinese : it->english;
}

// Taken from the array's declared size, which has to be raised with each added row.
std::size_t CatalogueSize() { return kCatalogue.size(); }

}  // namespace zelvane::common
