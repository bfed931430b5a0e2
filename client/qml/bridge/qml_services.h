/*
 * Bridges C++ services to QML through static pointers. LoadApplicationView fills ServiceHandles;
 * when QML first uses a singleton, the engine calls the matching create(), which reads its pointer
 * and passes it through Handed(). The pointers are shared by the whole process, so engines living
 * at the same time would see the same services.
 */
#pragma once

// The client's services as QML singletons: each create() hands out the instance the registry
// owns, which QML never takes ownership of. main sets the handles before the first QML file
// loads; the services outlive the QML engine.

#include <QJSEngine>
#include <QQmlEngine>

#include "core/app_navigator.h"
#include "core/logo_manager.h"
#include "services/design/font_service.h"
#include "services/language/language_service.h"
#include "services/notification/message_bar.h"
#include "services/notification/notification_presenter.h"
#include "services/notification/notification_service.h"
#include "services/window/window_service.h"

namespace zelvane::client::qml {

// Inline statics exist once across all translation units, so the code that sets them and the
// create() functions see the same values. They are null until set.
struct ServiceHandles {
  static inline AppNavigator* navigator = nullptr;
  static inline LogoManager* logo = nullptr;
  static inline LanguageService* language = nullptr;
  static inline FontService* fonts = nullptr;
  static inline NotificationService* notificationService = nullptr;
  static inline NotificationPresenter* notifications = nullptr;
  static inline WindowService* window = nullptr;
  static inline MessageBar* messageBar = nullptr;
};

// Marks the instance as owned by C++ and returns it, so a create() can do both in one expression.
// Without the mark the engine would own what a singleton's create() returns and delete it, though
// the registry owns it too.
template <class T>
T* Handed(T* instance) {
  QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
  return instance;
}

// The registration macros sit in this small struct, so the service class needs none of its own for
// this name. QML sees it as Navigator.
struct NavigatorForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::AppNavigator)
  QML_SINGLETON
  QML_NAMED_ELEMENT(Navigator)
 public:
  static AppNavigator* create(QQmlEngine*, QJSEngine*) { return Handed(ServiceHandles::navigator); }
};

struct LogoForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::LogoManager)
  QML_SINGLETON
  QML_NAMED_ELEMENT(Logo)
 public:
  static LogoManager* create(QQmlEngine*, QJSEngine*) { return Handed(ServiceHandles::logo); }
};

struct LanguageForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::LanguageService)
  QML_SINGLETON
  QML_NAMED_ELEMENT(Language)
 public:
  static LanguageService* create(QQmlEngine*, QJSEngine*) { return Handed(ServiceHandles::language); }
};

struct FontsForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::FontService)
  QML_SINGLETON
  QML_NAMED_ELEMENT(Fonts)
 public:
  static FontService* create(QQmlEngine*, QJSEngine*) { return Handed(ServiceHandles::fonts); }
};

struct NotificationServiceForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::NotificationService)
  QML_SINGLETON
  QML_NAMED_ELEMENT(NotificationService)
 public:
  static NotificationService* create(QQmlEngine*, QJSEngine*) { return Handed(ServiceHandles::notificationService); }
};

// In QML, Notifications is the presenter, while the service goes by NotificationService; the two
// are easy to mix up.
struct NotificationsForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::NotificationPresenter)
  QML_SINGLETON
  QML_NAMED_ELEMENT(Notifications)
 public:
  static NotificationPresenter* create(QQmlEngine*, QJSEngine*) { return Handed(ServiceHandles::notifications); }
};

// The QML name is AppWindow, distinct from Qt Quick's own Window type.
struct WindowForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::WindowService)
  QML_SINGLETON
  QML_NAMED_ELEMENT(AppWindow)
 public:
  static WindowService* create(QQmlEngine*, QJSEngine*) { return Handed(ServiceHandles::window); }
};

struct MessageBarForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::MessageBar)
  QML_SINGLETON
  QML_NAMED_ELEMENT(MessageBar)
 public:
  static MessageBar* create(QQmlEngine*, QJSEngine*) { return Handed(ServiceHandles::messageBar); }
};

}  // namespace zelvane::client::qml
