#pragma once

// The user's start-with-the-desktop entry for zelvane_client. Linux: an XDG autostart file
// ($XDG_CONFIG_HOME/autostart/zelvane_client.desktop); Windows: the value under the user's Run
// key. Every call reads or writes the system's state at once (no cache), so a change is
// confirmed by querying again. Called on the UI thread; small, synchronous operations.

#include <QString>

namespace zelvane::client {

class AutoStartEntry {
 public:
  // What the entry passes: a start with the desktop keeps the window in the tray.
  static inline const QString kStartMinimized = QStringLiteral("--minimized");

  enum class State {
    Missing,       // no entry
    Disabled,      // an entry the desktop skips (Hidden=true)
    OtherProgram,  // an entry that starts another executable (another copy, an unreadable command)
    ThisProgram,   // an entry that starts `executable`
    Unreadable,    // the entry exists but could not be read
  };

  struct Change {
    enum class Outcome { Done, AlreadyDone, Failed };
    Outcome outcome = Outcome::Failed;
    QString error;  // why, when Failed

    bool ok() const { return outcome != Outcome::Failed; }
  };

  virtual ~AutoStartEntry() = default;

  // The OS as log lines name it ("linux").
  virtual QString systemName() const = 0;
  // `executable`: the absolute path of the running program.
  virtual State query(const QString& executable) = 0;
  // Writes (or rewrites) the entry so that it starts `executable` with kStartMinimized. An entry
  // without that argument still reads as ThisProgram.
  virtual Change enable(const QString& executable) = 0;
  // Removes the entry; AlreadyDone when there was none.
  virtual Change disable() = 0;
};

}  // namespace zelvane::client
