#pragma once

// The update area's services as QML singletons (see qml_services.h for the pattern):
// UpdateOffer (the update dialog and the "no updates" notice) and UpdateProgress (the progress
// dialog), both opened by the update manager and shown by UpdateDialogHost.

#include <QJSEngine>
#include <QQmlEngine>

#include "core/service_registry.h"
#include "qml_services.h"
#include "services/update/update_dialog_model.h"
#include "services/update/update_progress_model.h"

namespace zelvane::client::qml {

// Sets this area's handles from the registry before the first QML file loads.
void SetUpdateHandles(ServiceRegistry& registry);

struct UpdateHandles {
  static inline UpdateDialogModel* dialog = nullptr;
  static inline UpdateProgressModel* progress = nullptr;
};

struct UpdateDialogForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::UpdateDialogModel)
  QML_SINGLETON
  QML_NAMED_ELEMENT(UpdateOffer)
 public:
  static UpdateDialogModel* create(QQmlEngine*, QJSEngine*) { return Handed(UpdateHandles::dialog); }
};

struct UpdateProgressForeign {
  Q_GADGET
  QML_FOREIGN(zelvane::client::UpdateProgressModel)
  QML_SINGLETON
  QML_NAMED_ELEMENT(UpdateProgress)
 public:
  static UpdateProgressModel* create(QQmlEngine*, QJSEngine*) { return Handed(UpdateHandles::progress); }
};

}  // namespace zelvane::client::qml
