/*
 * Derives a notice's colour, icon and log word from its type. Colour and icon both come from
 * lookOf, so a change to one look stays in one place.
 */
#include "services/notification/notification_info.h"

namespace zelvane::client {

namespace {
struct Look {
  const char* color;
  const char* icon;
};

// The state counts for Status alone: an Error notice with state "connected" is still #EF4444.
// Names match exactly, and any other state gets the info look.
Look lookOf(NotificationInfo::Type type, const QString& state) {
  using Type = NotificationInfo::Type;
  switch (type) {
    case Type::Status:
      if (state == QLatin1String("connected")) return {"#33DB87", "check_circle"};
      if (state == QLatin1String("connecting")) return {"#05683E", "sync"};
      if (state == QLatin1String("error")) return {"#EF4444", "error"};
      return {"#05683E", "info"};
    case Type::Error:
      return {"#EF4444", "error"};
    case Type::Success:
      return {"#33DB87", "check_circle"};
    case Type::Warning:
      return {"#05683E", "warning"};
    // Info leaves the switch for the shared return. With no default label, compilers can warn when
    // a new Type is not handled here.
    case Type::Info:
      break;
  }
  return {"#05683E", "info"};
}
}  // namespace

QColor NotificationInfo::colorFor(Type type, const QString& state) {
  return QColor(QLatin1String(lookOf(type, state).color));
}

QString NotificationInfo::iconFor(Type type, const QString& state) {
  return QString::fromLatin1(lookOf(type, state).icon);
}

QString NotificationInfo::typeName(Type type) {
  switch (type) {
    case Type::Status:
      return QStringLiteral("status");
    case Type::Error:
      return QStringLiteral("error");
    case Type::Success:
      return QStringLiteral("success");
    case Type::Warning:
      return QStringLiteral("warning");
    case Type::Info:
      break;
  }
  return QStringLiteral("info");
}

}  // namespace zelvane::client
