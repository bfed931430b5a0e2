#pragma once

// The XDG autostart form of the auto-start entry: `zelvane_client.desktop` in the autostart
// folder ($XDG_CONFIG_HOME/autostart, ~/.config/autostart without it). Its Exec line names the
// executable in double quotes, escaped as the Desktop Entry format asks ("`$\ inside the
// quotes, then the string escapes, % doubled), so a path with spaces or such characters starts
// the right program; the entry written adds --minimized after it. An entry counts as ours when its first Exec argument is the executable
// (also through a symbolic link); Hidden=true disables it. Writes are atomic (QSaveFile).

#include <QString>

#include "services/platform/auto_start_entry.h"

namespace zelvane::client {

class XdgAutoStartEntry final : public AutoStartEntry {
 public:
  static inline const QString kFileName = QStringLiteral("zelvane_client.desktop");

  // `folder`: the autostart folder (defaultFolder() in the application).
  explicit XdgAutoStartEntry(QString folder);

  // $XDG_CONFIG_HOME/autostart when that is an absolute path, else $HOME/.config/autostart.
  static QString defaultFolder();
  // The Exec value that starts `executable` with no arguments.
  static QString execValue(const QString& executable);
  // The program an Exec value starts (its first argument, unquoted); empty when malformed.
  static QString programOfExec(const QString& exec);

  QString filePath() const { return folder_ + QLatin1Char('/') + kFileName; }

  QString systemName() const override { return QStringLiteral("linux"); }
  State query(const QString& executable) override;
  Change enable(const QString& executable) override;
  Change disable() override;

 private:
  QString folder_;
};

}  // namespace zelvane::client
