/*
 * Chooses the sentence shown to the user for a failure code and its message. The code is looked up
 * in a fixed table first; only a code missing there is judged by words in the message. A second,
 * independent pass searches the message for a detail such as a domain, an HTTP status, a server or
 * a port, and that detail follows the sentence in brackets. The lookup table and the patterns are
 * built at first use and only read afterwards.
 */
#include "core/errors/error_messages.h"

#include <initializer_list>
#include <optional>
#include <utility>

#include <QHash>
#include <QRegularExpression>

namespace zelvane::client {
namespace {

// One message in its three variants. in() returns a reference into the object, so a Texts must
// outlive the use of the result; the ones handed out here sit in function-local statics.
struct Texts {
  QString english;
  QString chinese;
  QString withoutLocalisation;

  const QString& in(MessageLanguage language) const {
    switch (language) {
      case MessageLanguage::English:
        return english;
      case MessageLanguage::Chinese:
        return chinese;
      case MessageLanguage::None:
        break;
    }
    return withoutLocalisation;
  }
};

// Codes that share a text; `without` gives the codes whose text without localisation is not the
// English one.
struct FixedRow {
  std::initializer_list<int> codes;
  const char* english;
  const char* chinese;
  std::initializer_list<std::pair<int, const char*>> without;
};

// A code without a pair in the last list keeps the English text when there is no localisation:
// 1014 then reads "Authentication failed", while 7013 from the same row keeps "Authentication
// failed, please login again". Codes 1, 2, 12, 5000 and 5003 have English in the Chinese column
// too, so that is what a Chinese user sees.
const FixedRow kFixedRows[] = {
    {{0}, "Unknown error", "未知错误", {{0, "Unknown error occurred"}}},
    {{1}, "Internal system error", "Internal system error", {}},
    {{2}, "Invalid parameter provided", "Invalid parameter provided", {}},
    {{5, 4002, 5001},
     "Permission denied",
     "权限被拒绝",
     {{4002, "Permission denied to access configuration"},
      {5001, "VPN permission denied, please grant VPN access in system settings"}}},
    {{6, 1014, 2001, 2003, 2004, 2005, 7013},
     "Authentication failed, please login again",
     "认证失败，请重新登录",
     {{6, "Authentication required"},
      {1014, "Authentication failed"},
      {2001, "Your credentials have expired, please login again"},
      {2003, "Account has been locked, please contact administrator"},
      {2004, "Invalid authentication token"},
      {2005, "Authentication token has expired, please login again"}}},
    {{12}, "Service temporarily unavailable", "Service temporarily unavailable", {}},
    {{1000},
     "Network unreachable, please check network connection",
     "网络不可达，请检查网络连接",
     {{1000, "Network unreachable, please check your internet connection"}}},
    {{1001},
     "Operation timeout, please try again later",
     "操作超时，请稍后重试",
     {{1001, "Network operation timed out, please try again"}}},
    {{1002}, "DNS resolution failed, please check server address", "DNS解析失败，请检查服务器地址", {}},
    {{1003}, "Network connection was reset", "网络连接被重置", {}},
    {{1004, 1015}, "Network connection was closed", "网络连接已关闭", {{1015, "Platform channel error"}}},
    {{1005}, "Proxy server error", "代理服务器错误", {}},
    {{1006}, "TLS/SSL error", "TLS/SSL错误", {{1006, "TLS/SSL connection error"}}},
    {{1016},
     "An untrusted program answers in place of the VPN service, connection refused",
     "有不受信任的程序冒充VPN服务，已拒绝连接",
     {}},
    {{1101}, "Domain not found, please check the domain name", "域名不存在，请检查域名是否正确", {}},
    {{1102}, "Invalid domain format", "域名格式无效", {}},
    {{1103}, "Domain parameter is required", "域名参数不能为空", {}},
    {{1104}, "Domain lookup timeout, please try again later", "域名查找超时，请稍后重试", {}},
    {{1105},
     "Network error during domain lookup, please check your connection",
     "域名查找网络错误，请检查网络连接",
     {}},
    {{1106}, "Domain name is too long. Maximum length is 128 characters", "域名过长，最大长度为128个字符", {}},
    {{1107},
     "Domain contains invalid characters.",
     "域名包含无效字符",
     {{1107,
       "Domain contains invalid characters. Only letters, numbers, dots, hyphens and special symbols are allowed"}}},
    {{1201},
     "Unable to retrieve server list (please check client domain)",
     "无法获取服务器列表（请检查客户域）",
     {{1201, "Server list not found, please check the server URL"}}},
    {{1202}, "Invalid server list format", "服务器列表格式无效", {}},
    {{1203}, "Server list request timeout, please try again later", "服务器列表请求超时，请稍后重试", {}},
    {{1204},
     "Network error while fetching server list, please check your connection",
     "获取服务器列表时网络错误，请检查网络连接",
     {}},
    {{2000, 2113, 7001}, "Invalid username or password", "用户名或密码错误", {}},
    {{2002, 7008},
     "Too many requests, please try again later",
     "请求过于频繁，请稍后重试",
     {{2002, "Too many authentication attempts, please wait and try again"}}},
    {{2006}, "Missing authentication credentials", "缺少认证凭据", {{2006, "Authentication credentials are missing"}}},
    {{2100}, "Username too long", "用户名过长", {}},
    {{2101, 2106, 2110}, "Invalid resource pool", "无效的资源池", {}},
    {{2102}, "Invalid username", "无效的用户名", {}},
    {{2103}, "Account disabled", "账户已禁用", {}},
    {{2104}, "Account expired", "账户已过期", {}},
    {{2105}, "Invalid password", "无效的密码", {}},
    {{2107}, "Entry not found", "未找到条目", {}},
    {{2108}, "PPPoE client not found", "PPPoE客户端不存在", {}},
    {{2109}, "IP binding failed", "IP地址绑定失败", {}},
    {{2111}, "No available IP in resource pool", "资源池中无可用IP", {}},
    {{2112}, "PPPoE installation data error", "PPPoE安装数据对象错误", {}},
    {{2114}, "Invalid resource pool ID", "无效的资源池ID", {}},
    {{2115}, "Resource pool full or empty", "资源池已满或为空", {}},
    {{2116}, "PPPoE installation failed", "PPPoE安装失败", {}},
    {{3000, 3001, 3003, 6003, 6004, 6005, 7014, 7015},
     "Connection failed",
     "连接失败",
     {{3000, "Failed to initialize VPN tunnel"},
      {3001, "VPN tunnel closed unexpectedly"},
      {3003, "VPN device error occurred"},
      {6003, "VPN protocol handshake failed"},
      {6004, "Protocol encryption error"},
      {6005, "Protocol decryption error"},
      {7015, "Disconnection failed"}}},
    {{4000, 4001},
     "Invalid configuration",
     "无效的配置",
     {{4000, "Invalid VPN configuration"}, {4001, "VPN configuration is missing"}}},
    {{5000}, "This platform is not supported", "This platform is not supported", {}},
    {{5003}, "System error occurred", "System error occurred", {}},
    {{7000}, "Invalid request format or parameters", "无效的请求格式或参数", {}},
    {{7002}, "Server internal error", "服务器内部错误", {}},
    {{7003}, "Requested resource not found", "请求的资源不存在", {}},
    {{7004}, "Unauthorized access, please login again", "未授权访问，请重新登录", {}},
    {{7005}, "Access to this resource is forbidden", "禁止访问该资源", {}},
    {{7006, 7011},
     "Request timeout, please try again later",
     "请求超时，请稍后重试",
     {{7011, "Gateway timeout, please try again later"}}},
    {{7007}, "Resource conflict", "资源冲突", {}},
    {{7009}, "Gateway error", "网关错误", {}},
    {{7010}, "Service temporarily unavailable, please try again later", "服务暂时不可用，请稍后重试", {}},
    {{7012},
     "No auto servers available, please check network connection or contact administrator",
     "没有可用的自动分流服务器，请检查网络连接或联系管理员",
     {{7012, "No servers available, please check network connection or contact administrator"}}},
};

// Spreads the rows into one entry per code at the first call; the language guarantees that this
// initialisation runs once, even with several threads calling.
const QHash<int, Texts>& fixedTexts() {
  static const QHash<int, Texts> table = [] {
    QHash<int, Texts> texts;
    for (const FixedRow& row : kFixedRows) {
      for (const int code : row.codes) {
        // withoutLocalisation starts as the English text and is replaced only if a pair names this
        // very code.
        Texts entry{QString::fromUtf8(row.english), QString::fromUtf8(row.chinese), QString::fromUtf8(row.english)};
        for (const auto& [named, text] : row.without) {
          if (named == code) entry.withoutLocalisation = QString::fromUtf8(text);
        }
        // insert() replaces an existing entry, so a code listed in two rows would keep the text of
        // the later row.
        texts.insert(code, entry);
      }
    }
    return texts;
  }();
  return table;
}

// Codes without a fixed text are judged by the words of their message, first match wins.
struct WordRule {
  // Lower-case substrings, not whole words: "auth" also matches "unauthorized". An empty list
  // matches every message.
  std::initializer_list<const char*> words;
  Texts texts;
};

// Expects the message in lower case, since the comparison is case-sensitive. The order of the
// rules decides: "login timeout" contains words of two rules and gets the network text, because
// that rule is tried first.
const WordRule& ruleFor(const QString& lowerMessage) {
  static const WordRule kRules[] = {
      {{"network", "connection", "timeout"},
       {QStringLiteral("Network unreachable, please check network connection"),
        QStringLiteral("网络不可达，请检查网络连接"),
        QStringLiteral("Network connection error, please check your internet connection")}},
      {{"auth", "login", "credential"},
       {QStringLiteral("Authentication failed, please login again"), QStringLiteral("认证失败，请重新登录"),
        QStringLiteral("Authentication failed, please check your credentials")}},
      {{"permission", "denied"},
       {QStringLiteral("Permission denied"), QStringLiteral("权限被拒绝"),
        QStringLiteral("Permission denied, please check your access rights")}},
      {{},
       {QStringLiteral("Unknown error"), QStringLiteral("未知错误"),
        QStringLiteral("An unexpected error occurred, please try again")}},
  };
  for (const WordRule& rule : kRules) {
    // The rule without words must stay last: it ends the search for any message, even an empty
    // one, and so keeps Q_UNREACHABLE(), which is undefined behaviour when reached, from being
    // executed.
    if (rule.words.size() == 0) return rule;
    for (const char* word : rule.words) {
      if (lowerMessage.contains(QLatin1String(word))) return rule;
    }
  }
  Q_UNREACHABLE();
}

QString baseMessage(int code, const QString& message, MessageLanguage language) {
  const QHash<int, Texts>& fixed = fixedTexts();
  // A known code settles the sentence whatever the message says: 7002 with "timeout" in its
  // message still reads "Server internal error".
  if (const auto found = fixed.constFind(code); found != fixed.cend()) return found->in(language);
  return ruleFor(message.toLower()).texts.in(language);
}

std::optional<QString> firstCapture(const QRegularExpression& pattern, const QString& text) {
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

// The detail shown after the base message; the first rule that yields a text wins. Labels are
// English only for English, Chinese otherwise (also without localisation).
std::optional<QString> additionalInformation(int code, const QString& message, MessageLanguage language) {
  const bool english = language == MessageLanguage::English;
  const auto label = [english](const char* en, const char* zh) { return QString::fromUtf8(english ? en : zh); };
  // Undoes the format of ApiException::createOpenACKError: "Authentication failed, Invalid
  // password (user7)" with code 2105 yields "user7", shown in English as "Invalid password
  // (user7)". The second pattern serves messages without that prefix and takes a bracketed text at
  // the end. With empty brackets neither matches, and the general rules below are tried.
  if (code >= 2100 && code <= 2199) {
    static const QRegularExpression kReasonDetail(QStringLiteral(R"(Authentication failed, .+? \((.+?)\))"));
    static const QRegularExpression kTrailingDetail(QStringLiteral(R"(\(([^)]+)\)$)"));
    if (auto detail = firstCapture(kReasonDetail, message)) return detail;
    if (auto detail = firstCapture(kTrailingDetail, message)) return detail;
  }
  // For "domain not found: acme" the English result is "domain: acme". Otherwise the text after
  // the last colon is taken, so "lookup failed: dns: refused" gives "refused". A message without a
  // colon, or with nothing after it, goes on to the general rules.
  if (code >= 1101 && code <= 1105) {
    static const QRegularExpression kDomainNotFound(QStringLiteral("domain not found: (.+)"));
    if (auto domain = firstCapture(kDomainNotFound, message)) return label("domain: ", "域名: ") + *domain;
    if (const qsizetype colon = message.lastIndexOf(u':'); colon >= 0) {
      const QString tail = message.mid(colon + 1).trimmed();
      if (!tail.isEmpty()) return tail;
    }
  }
  // The status code goes before the address: a message with both shows only, say, "HTTP 404". The
  // address runs to the next white space, so punctuation directly behind it is included.
  if (code >= 1201 && code <= 1204) {
    static const QRegularExpression kStatusCode(QStringLiteral(R"(status code (\d+))"));
    static const QRegularExpression kUrl(QStringLiteral(R"(https?://[^\s]+)"));
    if (auto status = firstCapture(kStatusCode, message)) return label("HTTP ", "HTTP状态码 ") + *status;
    if (const QRegularExpressionMatch url = kUrl.match(message); url.hasMatch()) {
      return label("URL: ", "地址: ") + url.captured(0);
    }
  }
  static const QRegularExpression kServer(QStringLiteral(R"(server[:\s]+([^\s,]+))"),
                                          QRegularExpression::CaseInsensitiveOption);
  // Without this test the pattern would read "server list" as a server named "list".
  if (!message.toLower().contains(QLatin1String("server list"))) {
    // The server goes before the port, and its value stops at white space or a comma: "Server:
    // vpn1, port: 443" gives "server: vpn1" and the port is not shown.
    if (auto server = firstCapture(kServer, message)) return label("server: ", "服务器: ") + *server;
  }
  static const QRegularExpression kPort(QStringLiteral(R"(port[:\s]+(\d+))"),
                                        QRegularExpression::CaseInsensitiveOption);
  if (auto port = firstCapture(kPort, message)) return label("port: ", "端口: ") + *port;
  if (message.contains(QLatin1String("timeout"))) return label("timeout", "超时");
  // The sentence for 7014 is just "Connection failed", so the cause is added from the message; a
  // message that also names a port shows the port instead.
  if (code == 7014 && message.contains(QLatin1String("authentication failed"))) {
    return label("authentication failed", "认证失败");
  }
  return std::nullopt;
}

}  // namespace

QString ErrorMessages::userFriendlyMessage(int code, const QString& message, MessageLanguage language) {
  const QString base = baseMessage(code, message, language);
  const std::optional<QString> detail = additionalInformation(code, message, language);
  // Both values go in with one arg() call, so a "%1" or "%2" inside the detail is not replaced.
  return detail ? QStringLiteral("%1 (%2)").arg(base, *detail) : base;
}

// English only, since the result goes into the exception's message; the translated sentence comes
// from the table by code. A reason must not contain " (", because additionalInformation takes the
// first such bracket as the start of the detail.
QString ErrorMessages::openAckReason(int code) {
  switch (code) {
    case 2100:
      return QStringLiteral("Username too long");
    case 2101:
    case 2106:
    case 2110:
      return QStringLiteral("Invalid resource pool");
    case 2102:
      return QStringLiteral("Invalid username");
    case 2103:
      return QStringLiteral("Account disabled");
    case 2104:
      return QStringLiteral("Account expired");
    case 2105:
      return QStringLiteral("Invalid password");
    case 2107:
      return QStringLiteral("Entry not found");
    case 2108:
      return QStringLiteral("PPPoE client not found");
    case 2109:
      return QStringLiteral("IP binding failed");
    case 2111:
      return QStringLiteral("No available IP in resource pool");
    case 2112:
      return QStringLiteral("PPPoE installation data error");
    case 2113:
      return QStringLiteral("Invalid username or password");
    case 2114:
      return QStringLiteral("Invalid resource pool ID");
    case 2115:
      return QStringLiteral("Resource pool full or empty");
    case 2116:
      return QStringLiteral("PPPoE installation failed");
    // A code such as 2150 has no fixed text either, so its message goes through the word rules:
    // "Authentication failed, Unknown OpenACK error (x)" matches "auth", and in English the user
    // reads "Authentication failed, please login again (x)".
    default:
      return QStringLiteral("Unknown OpenACK error");
  }
}

}  // namespace zelvane::client
