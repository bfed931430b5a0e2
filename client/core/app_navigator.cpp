/*
 * Keeps a stack of known routes that starts with one entry and never drops below it, so last() is
 * valid in replace and currentRoute. Each change emits its signal after the stack is updated.
 */
#include "core/app_navigator.h"

namespace zelvane::client {

AppNavigator::AppNavigator(QObject* parent) : QObject(parent) {}

bool AppNavigator::push(const QString& route) {
  if (!kRoutes.contains(route)) return false;
  stack_.append(route);
  Q_EMIT currentRouteChanged(route, QStringLiteral("push"));
  return true;
}

bool AppNavigator::replace(const QString& route) {
  if (!kRoutes.contains(route)) return false;
  stack_.last() = route;
  Q_EMIT currentRouteChanged(route, QStringLiteral("replace"));
  return true;
}

bool AppNavigator::pop() {
  if (stack_.size() < 2) return false;
  stack_.removeLast();
  Q_EMIT currentRouteChanged(stack_.last(), QStringLiteral("pop"));
  return true;
}

}  // namespace zelvane::client
