/*
 * Stores both update models as handles up front; the create() functions in the header read them.
 */
#include "update_types.h"

namespace zelvane::client::qml {

void SetUpdateHandles(ServiceRegistry& registry) {
  UpdateHandles::dialog = &registry.get<UpdateDialogModel>();
  UpdateHandles::progress = &registry.get<UpdateProgressModel>();
}

}  // namespace zelvane::client::qml
