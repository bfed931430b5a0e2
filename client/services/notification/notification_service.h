#pragma once

// Where every part of the client raises a short notice for the user. Each call logs the notice
// under "Notification" and publishes it through notificationPosted; the notification layer
// (NotificationPresenter and the QML above it) shows it. Called on the UI thread, from C++
// controllers or from QML; it is also the Notifier the error handler shows failures through.

#include <functional>

#include <QObject>
#include <QString>

#include "core/errors/notifier.h"
#include "core/log.h"
#include "models/connection_status.h"
#include "services/notification/notification_info.h"

namespace zelvane::client {

class NotificationService : public QObject, public Notifier {
  Q_OBJECT

 public:
  // The user-facing text that an API error of `code` and `type` gives in the current language, or
  // `fallback` when there is none. Empty results count as none.
  using MessageForCode = std::function<QString(int code, const QString& type, const QString& fallback)>;

  // `messageForCode` may be null: error notices with a code then show their own message.
  NotificationService(Log& log, MessageForCode messageForCode, QObject* parent = nullptr);

  Q_INVOKABLE void showSuccessNotification(const QString& message);
  Q_INVOKABLE void showInfoNotification(const QString& message);
  Q_INVOKABLE void showWarningNotification(const QString& message) override;
  void showStatusNotification(ConnectionStatus state, const QString& message);
  // `state`: the connection state's name (connectionStatusName: "connected", "connecting", ...).
  Q_INVOKABLE void showStatusNotification(const QString& state, const QString& message);
  Q_INVOKABLE void showErrorNotification(const QString& message) override;
  // Shows the user-facing message of `code` instead of `message` when there is one. An empty
  // `type` is passed on as "unknown".
  void showErrorNotification(const QString& message, int code, const QString& type = {});

 Q_SIGNALS:
  // Every notice, in the order of the calls.
  void notificationPosted(const zelvane::client::NotificationInfo& notice);

 private:
  void post(NotificationType type, const QString& message, const QString& state = {}, const QString& error = {});

  Log& log_;
  MessageForCode messageForCode_;
};

}  // namespace zelvane::client
