#pragma once

// One notice for the notification layer: what it says, of which kind, and how it looks (colour and
// icon follow from the type and, for status notices, the connection state). A value; QML reads its
// properties (NotificationPresenter.current.message, .color, .icon, ...).

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QString>

namespace zelvane::client {

class NotificationInfo {
  Q_GADGET
  Q_PROPERTY(Type type MEMBER type)
  Q_PROPERTY(QString message MEMBER message)
  Q_PROPERTY(QString state MEMBER state)
  Q_PROPERTY(QDateTime createdAt MEMBER createdAt)
  Q_PROPERTY(QColor color READ color)
  Q_PROPERTY(QString icon READ icon)
  Q_PROPERTY(bool valid READ valid)

 public:
  enum class Type { Status, Error, Info, Success, Warning };
  Q_ENUM(Type)

  // The icon names QML maps to pictures: "check_circle", "sync", "error", "info", "warning".
  static QColor colorFor(Type type, const QString& state);
  static QString iconFor(Type type, const QString& state);
  // "status", "error", "info", "success", "warning": the word the log uses.
  static QString typeName(Type type);

  QColor color() const { return colorFor(type, state); }
  QString icon() const { return iconFor(type, state); }
  // False for the empty value the presenter holds while no notice is shown.
  bool valid() const { return createdAt.isValid(); }

  friend bool operator==(const NotificationInfo&, const NotificationInfo&) = default;

  Type type = Type::Info;
  QString message;
  // The connection state's name ("connected", "connecting", "error", ...); status notices only.
  QString state;
  QDateTime createdAt;
};

using NotificationType = NotificationInfo::Type;

}  // namespace zelvane::client
