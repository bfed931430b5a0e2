/*
 * Funnels every show call into post(), which writes a log line and then emits the notice. The
 * callers differ in the type, state and error detail they pass.
 */
#include "services/notification/notification_service.h"

#include <utility>

namespace zelvane::client {

namespace {
const QString kModule = QStringLiteral("Notification");

// A status notice logs as an error only when its state is exactly "error"; success and info
// notices stay at debug.
LogLevel levelFor(NotificationType type, const QString& state) {
  switch (type) {
    case NotificationType::Error:
      return LogLevel::Error;
    case NotificationType::Warning:
      return LogLevel::Warning;
    case NotificationType::Status:
      return state == QLatin1String("error") ? LogLevel::Error : LogLevel::Info;
    case NotificationType::Success:
    case NotificationType::Info:
      return LogLevel::Debug;
  }
  return LogLevel::Debug;
}
}  // namespace

NotificationService::NotificationService(Log& log, MessageForCode messageForCode, QObject* parent)
    : QObject(parent), log_(log), messageForCode_(std::move(messageForCode)) {}

void NotificationService::showSuccessNotification(const QString& message) { post(NotificationType::Success, message); }

void NotificationService::showInfoNotification(const QString& message) { post(NotificationType::Info, message); }

void NotificationService::showWarningNotification(const QString& message) { post(NotificationType::Warning, message); }

void NotificationService::showStatusNotification(ConnectionStatus state, const QString& message) {
  showStatusNotification(connectionStatusName(state), message);
}

void NotificationService::showStatusNotification(const QString& state, const QString& message) {
  post(NotificationType::Status, message, state);
}

void NotificationService::showErrorNotification(const QString& message) { post(NotificationType::Error, message); }

// The log line carries the text that is shown, with the code and type as its error. For code 404,
// an empty type and no friendly text, that is `message` with "code 404, type unknown".
void NotificationService::showErrorNotification(const QString& message, int code, const QString& type) {
  const QString errorType = type.isEmpty() ? QStringLiteral("unknown") : type;
  QString shown = message;
  if (messageForCode_) {
    const QString friendly = messageForCode_(code, errorType, message);
    if (!friendly.isEmpty()) shown = friendly;
  }
  post(NotificationType::Error, shown, {}, QStringLiteral("code %1, type %2").arg(code).arg(errorType));
}

void NotificationService::post(NotificationType type, const QString& message, const QString& state,
                               const QString& error) {
  // The two-argument arg() fills both places in one pass, so a "%1" inside `message` stays as it
  // is; chained calls would replace it.
  log_.write(levelFor(type, state), kModule,
             QStringLiteral("Creating %1 notification: %2").arg(NotificationInfo::typeName(type), message), error);
  NotificationInfo notice;
  notice.type = type;
  notice.message = message;
  notice.state = state;
  // A valid creation time is what makes valid() true; without it the presenter would take the
  // notice for an empty one and never let it leave.
  notice.createdAt = QDateTime::currentDateTime();
  Q_EMIT notificationPosted(notice);
}

}  // namespace zelvane::client
