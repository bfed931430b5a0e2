// The texts a user sees for a failure: every fixed text in both languages and without a
// localisation, the words that choose a text for other codes, the details added after it, and
// the gateway's authentication results.

#include "core/errors/error_messages.h"

#include <QTest>

#include "core/errors/api_exception.h"

namespace zelvane::client {

// Tests the texts in layers: first the base text chosen from code and message, then the detail
// that ApiException adds after it, then the messages built for gateway results, whose form the
// detail rows take apart again, and last the plain text form of the exception.
class ErrorMessagesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Fixed texts first (a neutral message, "x", adds no detail, so the base text shows alone),
  // then codes without one, judged by the words of their message in a fixed order.
  void textOfEachCode_data() {
    // Each row holds one code and message with the expected text for all three language settings,
    // so a changed text has to be updated in its own column.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("withoutLocalisation");
    // Adds a row for a fixed text, named after its code so that a failure report shows which code
    // broke. The name comes from a temporary QByteArray, which lives until the end of the
    // statement; Qt Test copies it. The texts go through fromUtf8 because the Chinese ones are not
    // ASCII.
    const auto row = [](int code, const char* english, const char* chinese, const char* without) {
      QTest::newRow(QByteArray::number(code).constData())
          << code << QStringLiteral("x") << QString::fromUtf8(english) << QString::fromUtf8(chinese)
          << QString::fromUtf8(without);
    };
    row(0, "Unknown error", "未知错误", "Unknown error occurred");
    // Some codes have no Chinese text: 1, 2, 12, 5000 and 5003 give the same English sentence in
    // all three columns.
    row(1, "Internal system error", "Internal system error", "Internal system error");
    row(2, "Invalid parameter provided", "Invalid parameter provided", "Invalid parameter provided");
    // Codes 5, 4002 and 5001 share one text in each language, but without localisation each one
    // names its own cause. Several groups below follow the same pattern.
    row(5, "Permission denied", "权限被拒绝", "Permission denied");
    row(4002, "Permission denied", "权限被拒绝", "Permission denied to access configuration");
    row(5001, "Permission denied", "权限被拒绝", "VPN permission denied, please grant VPN access in system settings");
    // Seven codes, from 6 to 7013, ask for a new login in both languages. Without localisation
    // they stay distinct, for example an expired token (2005) and a locked account (2003).
    row(6, "Authentication failed, please login again", "认证失败，请重新登录", "Authentication required");
    row(1014, "Authentication failed, please login again", "认证失败，请重新登录", "Authentication failed");
    row(2001, "Authentication failed, please login again", "认证失败，请重新登录",
        "Your credentials have expired, please login again");
    row(2003, "Authentication failed, please login again", "认证失败，请重新登录",
        "Account has been locked, please contact administrator");
    row(2004, "Authentication failed, please login again", "认证失败，请重新登录", "Invalid authentication token");
    row(2005, "Authentication failed, please login again", "认证失败，请重新登录",
        "Authentication token has expired, please login again");
    row(7013, "Authentication failed, please login again", "认证失败，请重新登录",
        "Authentication failed, please login again");
    row(12, "Service temporarily unavailable", "Service temporarily unavailable", "Service temporarily unavailable");
    row(1000, "Network unreachable, please check network connection", "网络不可达，请检查网络连接",
        "Network unreachable, please check your internet connection");
    row(1001, "Operation timeout, please try again later", "操作超时，请稍后重试",
        "Network operation timed out, please try again");
    row(1002, "DNS resolution failed, please check server address", "DNS解析失败，请检查服务器地址",
        "DNS resolution failed, please check server address");
    row(1003, "Network connection was reset", "网络连接被重置", "Network connection was reset");
    row(1004, "Network connection was closed", "网络连接已关闭", "Network connection was closed");
    // Shares the localised texts of 1004, but without localisation it has a text of its own.
    row(1015, "Network connection was closed", "网络连接已关闭", "Platform channel error");
    row(1005, "Proxy server error", "代理服务器错误", "Proxy server error");
    row(1006, "TLS/SSL error", "TLS/SSL错误", "TLS/SSL connection error");
    row(1101, "Domain not found, please check the domain name", "域名不存在，请检查域名是否正确",
        "Domain not found, please check the domain name");
    row(1102, "Invalid domain format", "域名格式无效", "Invalid domain format");
    row(1103, "Domain parameter is required", "域名参数不能为空", "Domain parameter is required");
    row(1104, "Domain lookup timeout, please try again later", "域名查找超时，请稍后重试",
        "Domain lookup timeout, please try again later");
    row(1105, "Network error during domain lookup, please check your connection", "域名查找网络错误，请检查网络连接",
        "Network error during domain lookup, please check your connection");
    // The limit of 128 is part of the fixed text in all three columns; nothing is filled in from
    // the message.
    row(1106, "Domain name is too long. Maximum length is 128 characters", "域名过长，最大长度为128个字符",
        "Domain name is too long. Maximum length is 128 characters");
    // The texts are compared exactly: the English one ends with a full stop, and only the one
    // without localisation lists the allowed characters.
    row(1107, "Domain contains invalid characters.", "域名包含无效字符",
        "Domain contains invalid characters. Only letters, numbers, dots, hyphens and special symbols are allowed");
    row(1201, "Unable to retrieve server list (please check client domain)", "无法获取服务器列表（请检查客户域）",
        "Server list not found, please check the server URL");
    row(1202, "Invalid server list format", "服务器列表格式无效", "Invalid server list format");
    row(1203, "Server list request timeout, please try again later", "服务器列表请求超时，请稍后重试",
        "Server list request timeout, please try again later");
    row(1204, "Network error while fetching server list, please check your connection",
        "获取服务器列表时网络错误，请检查网络连接",
        "Network error while fetching server list, please check your connection");
    // 2000, 2113 and 7001 are different codes for the same answer and agree in every column,
    // unlike the groups that differ without localisation.
    row(2000, "Invalid username or password", "用户名或密码错误", "Invalid username or password");
    row(2113, "Invalid username or password", "用户名或密码错误", "Invalid username or password");
    row(7001, "Invalid username or password", "用户名或密码错误", "Invalid username or password");
    row(2002, "Too many requests, please try again later", "请求过于频繁，请稍后重试",
        "Too many authentication attempts, please wait and try again");
    row(7008, "Too many requests, please try again later", "请求过于频繁，请稍后重试",
        "Too many requests, please try again later");
    row(2006, "Missing authentication credentials", "缺少认证凭据", "Authentication credentials are missing");
    row(2100, "Username too long", "用户名过长", "Username too long");
    // 2101, 2106 and 2110 have the same text in each column; 2114 is close to them but speaks of
    // the pool's ID.
    row(2101, "Invalid resource pool", "无效的资源池", "Invalid resource pool");
    row(2106, "Invalid resource pool", "无效的资源池", "Invalid resource pool");
    row(2110, "Invalid resource pool", "无效的资源池", "Invalid resource pool");
    row(2102, "Invalid username", "无效的用户名", "Invalid username");
    row(2103, "Account disabled", "账户已禁用", "Account disabled");
    row(2104, "Account expired", "账户已过期", "Account expired");
    row(2105, "Invalid password", "无效的密码", "Invalid password");
    row(2107, "Entry not found", "未找到条目", "Entry not found");
    row(2108, "PPPoE client not found", "PPPoE客户端不存在", "PPPoE client not found");
    row(2109, "IP binding failed", "IP地址绑定失败", "IP binding failed");
    row(2111, "No available IP in resource pool", "资源池中无可用IP", "No available IP in resource pool");
    row(2112, "PPPoE installation data error", "PPPoE安装数据对象错误", "PPPoE installation data error");
    row(2114, "Invalid resource pool ID", "无效的资源池ID", "Invalid resource pool ID");
    row(2115, "Resource pool full or empty", "资源池已满或为空", "Resource pool full or empty");
    row(2116, "PPPoE installation failed", "PPPoE安装失败", "PPPoE installation failed");
    // Eight codes, from 3000 to 7015, collapse into one short localised text. Which part of the
    // tunnel failed can be read only without localisation.
    row(3000, "Connection failed", "连接失败", "Failed to initialize VPN tunnel");
    row(3001, "Connection failed", "连接失败", "VPN tunnel closed unexpectedly");
    row(3003, "Connection failed", "连接失败", "VPN device error occurred");
    row(6003, "Connection failed", "连接失败", "VPN protocol handshake failed");
    row(6004, "Connection failed", "连接失败", "Protocol encryption error");
    row(6005, "Connection failed", "连接失败", "Protocol decryption error");
    row(7014, "Connection failed", "连接失败", "Connection failed");
    row(7015, "Connection failed", "连接失败", "Disconnection failed");
    row(4000, "Invalid configuration", "无效的配置", "Invalid VPN configuration");
    row(4001, "Invalid configuration", "无效的配置", "VPN configuration is missing");
    row(5000, "This platform is not supported", "This platform is not supported", "This platform is not supported");
    row(5003, "System error occurred", "System error occurred", "System error occurred");
    row(7000, "Invalid request format or parameters", "无效的请求格式或参数", "Invalid request format or parameters");
    row(7002, "Server internal error", "服务器内部错误", "Server internal error");
    row(7003, "Requested resource not found", "请求的资源不存在", "Requested resource not found");
    row(7004, "Unauthorized access, please login again", "未授权访问，请重新登录",
        "Unauthorized access, please login again");
    row(7005, "Access to this resource is forbidden", "禁止访问该资源", "Access to this resource is forbidden");
    row(7006, "Request timeout, please try again later", "请求超时，请稍后重试",
        "Request timeout, please try again later");
    // Has the localised text of 7006, but names the gateway without localisation.
    row(7011, "Request timeout, please try again later", "请求超时，请稍后重试",
        "Gateway timeout, please try again later");
    row(7007, "Resource conflict", "资源冲突", "Resource conflict");
    row(7009, "Gateway error", "网关错误", "Gateway error");
    row(7010, "Service temporarily unavailable, please try again later", "服务暂时不可用，请稍后重试",
        "Service temporarily unavailable, please try again later");
    // The English text speaks of auto servers, the one without localisation just of servers, so
    // the two columns are not interchangeable.
    row(7012, "No auto servers available, please check network connection or contact administrator",
        "没有可用的自动分流服务器，请检查网络连接或联系管理员",
        "No servers available, please check network connection or contact administrator");
    // From here on the words of the message choose the text, except in the last row. These two
    // English texts are expected by several rows each.
    const QString network = QStringLiteral("Network unreachable, please check network connection");
    const QString auth = QStringLiteral("Authentication failed, please login again");
    QTest::newRow("network") << 3 << "Network is down" << network << "网络不可达，请检查网络连接"
        << "Network connection error, please check your internet connection";
    // The message holds both "auth" and "connection". The network words are tried first, so the
    // network text wins.
    QTest::newRow("connection before auth") << 11 << "auth connection reset" << network << "网络不可达，请检查网络连接"
        << "Network connection error, please check your internet connection";
    // Both "login" and "denied" occur here, and the authentication words come before those for
    // permission.
    QTest::newRow("login before denied") << 202 << "login denied" << auth << "认证失败，请重新登录"
        << "Authentication failed, please check your credentials";
    QTest::newRow("credential") << 1009 << "bad credential" << auth << "认证失败，请重新登录"
        << "Authentication failed, please check your credentials";
    // The words are matched without regard to case: "DENIED" is enough for the permission text.
    QTest::newRow("denied in capitals") << 4 << "Access DENIED" << "Permission denied" << "权限被拒绝"
        << "Permission denied, please check your access rights";
    // A status number in the message is not a word that chooses a text, so code 203 ends at the
    // general text for an unknown error.
    QTest::newRow("an HTTP status alone") << 203 << "HTTP 403" << "Unknown error" << "未知错误"
        << "An unexpected error occurred, please try again";
    // The same message with code 7005 gives the text for forbidden access, because the code has a
    // fixed text and the message is not judged at all.
    QTest::newRow("its own code has a text") << 7005 << "HTTP 403" << "Access to this resource is forbidden"
        << "禁止访问该资源" << "Access to this resource is forbidden";
  }
  // Calls the static function directly, without an ApiException, so only the base text is tested
  // here and no detail can follow it.
  void textOfEachCode() {
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QFETCH(QString, withoutLocalisation);
    QCOMPARE(ErrorMessages::userFriendlyMessage(code, message, MessageLanguage::English), english);
    QCOMPARE(ErrorMessages::userFriendlyMessage(code, message, MessageLanguage::Chinese), chinese);
    QCOMPARE(ErrorMessages::userFriendlyMessage(code, message, MessageLanguage::None), withoutLocalisation);
  }

  // The detail after the base text; its labels are English only in English.
  void detailAfterTheText_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("expected");
    // The table carries the language as int, and the test casts it back.
    const int en = static_cast<int>(MessageLanguage::English);
    const int zh = static_cast<int>(MessageLanguage::Chinese);
    const int none = static_cast<int>(MessageLanguage::None);
    // Only the parenthesis at the end is taken over. The reason inside the message is not
    // repeated, since the base text of 2105 already says it: "Invalid password" plus "(2105)".
    QTest::newRow("gateway reason") << 2105 << "Authentication failed, Invalid password (2105)" << en
        << "Invalid password (2105)";
    QTest::newRow("gateway, only a trailing detail") << 2103 << "rejected (locked)" << zh << "账户已禁用 (locked)";
    // Without a detail the base text stands alone, with no empty parentheses after it.
    QTest::newRow("gateway, no detail") << 2103 << "rejected" << en << "Account disabled";
    // 2117 has no fixed text, so the word "Authentication" in the message chooses the base text;
    // the trailing "(y)" is then added as for the other gateway codes.
    QTest::newRow("gateway code without a text") << 2117 << "Authentication failed, Unknown OpenACK error (y)" << en
        << "Authentication failed, please login again (y)";
    // The name after the colon becomes the detail and gets a label, which is translated in the
    // next row.
    QTest::newRow("domain not found") << 1101 << "domain not found: x1" << en
        << "Domain not found, please check the domain name (domain: x1)";
    QTest::newRow("domain not found, Chinese") << 1101 << "domain not found: x1" << zh << "域名不存在，请检查域名是否正确 (域名: x1)";
    // For 1104 the detail is what follows the last colon, not the first, with the blanks around it
    // removed: "lookup: failed:  no answer " gives "no answer", without a label.
    QTest::newRow("domain, after the last colon") << 1104 << "lookup: failed:  no answer " << en
        << "Domain lookup timeout, please try again later (no answer)";
    // The number after "status code" is taken from the message, and only its label depends on the
    // language.
    QTest::newRow("server list, status code") << 1201 << "fetch failed with status code 404" << zh
        << "无法获取服务器列表（请检查客户域） (HTTP状态码 404)";
    // The URL ends at the next blank, so "today" is left out.
    QTest::newRow("server list, URL") << 1202 << "bad list at https://cloud.example/list.json today" << en
        << "Invalid server list format (URL: https://cloud.example/list.json)";
    // The server name is found despite the capital S and ends before the comma, so "retry" is not
    // taken over.
    QTest::newRow("server") << 1003 << "Connect to Server: gw1.example.net, retry" << en
        << "Network connection was reset (server: gw1.example.net)";
    // The message does contain "server: a", but it also speaks of a server list, and that
    // suppresses the server detail.
    QTest::newRow("no server detail in a server list") << 1003 << "server list server: a" << en
        << "Network connection was reset";
    // Matched without regard to case, like the server, and only the number is kept.
    QTest::newRow("port") << 1004 << "dial PORT 4433 refused" << zh << "网络连接已关闭 (端口: 4433)";
    // Here "servers" is not followed by a name after a colon, so no server detail arises and the
    // timeout is reported instead.
    QTest::newRow("timeout") << 1003 << "Get servers failed: timeout" << en << "Network connection was reset (timeout)";
    QTest::newRow("timeout without localisation has a Chinese label") << 1003 << "Get servers failed: timeout" << none
        << "Network connection was reset (超时)";
    // The base text says that the connection failed, and the detail adds that authentication was
    // the cause.
    QTest::newRow("tunnel authentication") << 7014 << "gateway: authentication failed" << zh << "连接失败 (认证失败)";
    // For code 1 neither the words "Login" and "connection" nor the part after the colon changes
    // the text, and it stays English although Chinese is asked for.
    QTest::newRow("internal error keeps its text") << 1 << "Login failed: connection refused" << zh
        << "Internal system error";
  }
  // Goes through ApiException, which joins base text and detail. The type is "unknown" in every
  // row, so the differences come from code, message and language alone.
  void detailAfterTheText() {
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(int, language);
    QFETCH(QString, expected);
    const ApiException failure(code, QStringLiteral("unknown"), message);
    QCOMPARE(failure.getUserFriendlyMessage(static_cast<MessageLanguage>(language)), expected);
  }

  void gatewayAuthenticationResults_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    // 2100 to 2116 each have a reason, though 2101, 2106 and 2110 share one. 2117 and 2099 lie
    // just outside that range on either side and must both give the fallback reason.
    const std::pair<int, const char*> reasons[] = {
        {2100, "Username too long"},
        {2101, "Invalid resource pool"},
        {2102, "Invalid username"},
        {2103, "Account disabled"},
        {2104, "Account expired"},
        {2105, "Invalid password"},
        {2106, "Invalid resource pool"},
        {2107, "Entry not found"},
        {2108, "PPPoE client not found"},
        {2109, "IP binding failed"},
        {2110, "Invalid resource pool"},
        {2111, "No available IP in resource pool"},
        {2112, "PPPoE installation data error"},
        {2113, "Invalid username or password"},
        {2114, "Invalid resource pool ID"},
        {2115, "Resource pool full or empty"},
        {2116, "PPPoE installation failed"},
        {2117, "Unknown OpenACK error"},
        {2099, "Unknown OpenACK error"},
    };
    for (const auto& [code, reason] : reasons) {
      QTest::newRow(QByteArray::number(code).constData()) << code << QString::fromUtf8(reason);
    }
  }
  // The code is kept as given, even an unknown one such as 2099, and the type is the same for all.
  void gatewayAuthenticationResults() {
    QFETCH(int, code);
    QFETCH(QString, reason);
    const ApiException failure = ApiException::createOpenACKError(code, QStringLiteral("d"));
    QCOMPARE(failure.code(), code);
    QCOMPARE(failure.type(), QStringLiteral("authentication_failed"));
    // For 2105 and the detail "d" this expects "Authentication failed, Invalid password (d)". The
    // detail has to stay in parentheses at the end, because that is where the user's text picks it
    // up.
    QCOMPARE(failure.message(), QStringLiteral("Authentication failed, %1 (d)").arg(reason));
  }

  // The message itself contains %1 and %2. If the text were built with chained arg() calls, a
  // later value such as the code would be put into the message's own placeholder, so they must
  // come out untouched.
  void textFormKeepsPlaceholdersOfTheMessage() {
    const ApiException failure(1005, QStringLiteral("unknown"), QStringLiteral("50%1 done, %2"));
    QCOMPARE(failure.toString(), QStringLiteral("ApiException: 50%1 done, %2 (Code: 1005, Type: unknown)"));
    // what() must give the same text as toString(), encoded as UTF-8, so code that knows only
    // std::exception still sees code and type.
    QCOMPARE(QString::fromUtf8(failure.what()), failure.toString());
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::ErrorMessagesTest)
#include "error_messages_test.moc"
