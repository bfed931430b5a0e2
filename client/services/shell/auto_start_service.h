#pragma once

// Start with the desktop: the setting ("auto_start_enabled" in the preferences) kept in step with
// the system's entry (AutoStartEntry), and whether the login screen may log in by itself. Logs
// under "AutoStart"; the system's name in its lines comes from the entry ("linux"). UI thread.
//
// Reading the setting answers what the system will do and stores that in the preference; an
// entry that starts another copy of zelvane_client is rewritten to this executable (and reads as
// enabled once the rewrite is confirmed). Each change of the entry is confirmed by reading it
// again; the entry's failures are logged and do not fail setAutoStartSetting.

#include <functional>

#include <QObject>
#include <QString>

#include "core/log.h"
#include "services/config/storage_service.h"
#include "services/platform/auto_start_entry.h"

namespace zelvane::client {

class AutoStartService final : public QObject {
  Q_OBJECT

 public:
  static inline const QString kPreference = QStringLiteral("auto_start_enabled");

  // `executable`: the running program's absolute path (QCoreApplication::applicationFilePath()).
  AutoStartService(Log& log, StorageService& storage, AutoStartEntry& entry, QString executable,
                   QObject* parent = nullptr);

  // Whether zelvane_client starts with the desktop; false on any failure.
  bool getAutoStartSetting();
  // Stores the preference and changes the system's entry. False only when the preference could
  // not be stored (then the entry is left as it was).
  bool setAutoStartSetting(bool enabled);
  // True when auto start is on and the user asked to be remembered with a user name and a
  // password at hand (the password only from the secure entry). `done` runs once, from the event
  // loop, and not when `context` is gone first.
  void shouldAutoLogin(QObject* context, std::function<void(bool)> done);

 private:
  bool systemEnabled();
  bool enableSystem();
  bool disableSystem();
  bool reportChange(const QString& action, const QString& failure);

  Log& log_;
  StorageService& storage_;
  AutoStartEntry& entry_;
  QString executable_;
};

}  // namespace zelvane::client
