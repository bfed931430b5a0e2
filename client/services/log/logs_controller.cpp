/*
 * Turns the logs screen's actions into calls on the log service and the clipboard, and reports
 * copies and exports in the message bar. The language is asked for at each message, so a switch
 * applies from the next one on.
 */
#include "services/log/logs_controller.h"

namespace zelvane::client {

LogsController::LogsController(LogService& service, MessageBar& messages, IsEnglish isEnglish, Clipboard clipboard,
                               QObject* parent)
    : QObject(parent),
      service_(service),
      messages_(messages),
      isEnglish_(std::move(isEnglish)),
      clipboard_(std::move(clipboard)),
      entries_(service) {}

QString LogsController::pick(const char* english, const char* chinese) const {
  return isEnglish_() ? QString::fromUtf8(english) : QString::fromUtf8(chinese);
}

void LogsController::copy(const QString& text) {
  clipboard_(text);
  messages_.show(pick("Log copied to clipboard", "日志已复制到剪贴板"));
}

void LogsController::exportLogs() {
  QString failure;
  const QString path = service_.exportLogs(&failure);
  // An empty path is the sign of failure; only then does `failure` hold a cause.
  if (path.isEmpty()) {
    messages_.show(pick("Failed to export logs", "导出日志失败") + QStringLiteral(": ") + failure);
  } else {
    messages_.show(pick("Logs exported to", "日志已导出到") + QStringLiteral(": ") + path);
  }
}

void LogsController::clearLogs() { service_.clearLogs(); }

}  // namespace zelvane::client
