#pragma once

// The user's choice whether the tray announces the connection's changes ("connection_notifications"
// in the preferences; on when never set or unreadable). Read at each change, so a switch on the
// settings page takes effect at once. UI thread.

#include <QString>

#include "services/config/storage_service.h"

namespace zelvane::client {

class ConnectionNoticeSetting {
 public:
  static inline const QString kPreference = QStringLiteral("connection_notifications");

  // `storage` outlives the setting.
  explicit ConnectionNoticeSetting(StorageService& storage) : storage_(storage) {}

  bool enabled() const { return storage_.getBool(kPreference).value_or(true); }
  // False when it could not be stored.
  bool setEnabled(bool enabled) { return storage_.setBool(kPreference, enabled); }

 private:
  StorageService& storage_;
};

}  // namespace zelvane::client
