/*
 * Turns a message code into the text for the form, picking the English or the Chinese literal at
 * each call; a text already returned does not follow a later language change.
 */
#include "services/screens/login/login_messages.h"

namespace zelvane::client {

QString loginMessage(LoginMessage message, bool english, const QString& detail) {
  const auto pick = [english](const char* en, const char* zh) {
    return english ? QString::fromUtf8(en) : QString::fromUtf8(zh);
  };
  switch (message) {
    case LoginMessage::EmptyDomain:
      return pick("Please enter client domain", "请输入客户域名");
    case LoginMessage::InvalidDomain:
      return pick("Invalid domain format", "域名格式无效");
    case LoginMessage::LookupFailed:
      return pick("Failed to query server address", "查询服务器地址失败");
    case LoginMessage::EmptyUsername:
      return pick("Please enter username", "请输入用户名");
    case LoginMessage::EmptyPassword:
      return pick("Please enter password", "请输入密码");
    case LoginMessage::BackendNotStarted:
      return pick("Failed to start backend service, please check permissions or restart application",
                  "启动后端服务失败，请检查权限或重启应用");
    case LoginMessage::BackendNotAnswering:
      return pick("Backend service health check failed, please check if port is occupied or restart application",
                  "后端服务健康检查失败，请检查端口是否被占用或重启应用程序");
    case LoginMessage::ServerListReloadFailed:
      return QStringLiteral("Failed to reload server list: ") + detail;
    case LoginMessage::LoginFailed:
      // The colon is joined on after the pick, so both languages share it: `detail` "timeout"
      // gives "Login failed：timeout" in English.
      return pick("Login failed", "登录失败") + QStringLiteral("：") + detail;
  }
  // Reached only by a value that is no enumerator. The switch has no default, so a compiler that
  // checks enum switches can warn when a new message lacks its case.
  return {};
}

}  // namespace zelvane::client
