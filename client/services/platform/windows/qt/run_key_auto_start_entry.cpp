/*
 * Adapts RegRunEntry to the auto-start interface: executable paths are converted on the way in,
 * and states, outcomes and error texts on the way out. The work on the Run key is left to entry_.
 */
#include "services/platform/windows/qt/run_key_auto_start_entry.h"

#include "services/platform/windows/qt/windows_text.h"

namespace zelvane::client {
namespace {

AutoStartEntry::Change changeOf(const windows::RunEntryChange& change) {
  AutoStartEntry::Change result;
  // Copied whatever the outcome, so a caller should judge success by `outcome`.
  result.error = windows::fromUnit(change.error);
  switch (change.outcome) {
    case windows::RunEntryChange::Outcome::Done:
      result.outcome = AutoStartEntry::Change::Outcome::Done;
      break;
    case windows::RunEntryChange::Outcome::AlreadyDone:
      result.outcome = AutoStartEntry::Change::Outcome::AlreadyDone;
      break;
    case windows::RunEntryChange::Outcome::Failed:
      result.outcome = AutoStartEntry::Change::Outcome::Failed;
      break;
  }
  return result;
}

}  // namespace

QString RunKeyAutoStartEntry::systemName() const { return windows::fromUnit(windows::RegRunEntry::SystemName()); }

AutoStartEntry::State RunKeyAutoStartEntry::query(const QString& executable) {
  switch (entry_.Query(windows::pathToUnit(executable))) {
    case windows::RunEntryState::Missing:
      return State::Missing;
    case windows::RunEntryState::OtherProgram:
      return State::OtherProgram;
    case windows::RunEntryState::ThisProgram:
      return State::ThisProgram;
    case windows::RunEntryState::Unreadable:
      // Shares the return below, so a state that matches no case also reads as Unreadable and not
      // as Missing.
      break;
  }
  return State::Unreadable;
}

AutoStartEntry::Change RunKeyAutoStartEntry::enable(const QString& executable) {
  return changeOf(entry_.Enable(windows::pathToUnit(executable)));
}

// Takes no path, so no comparison with this program is made here; query does that.
AutoStartEntry::Change RunKeyAutoStartEntry::disable() { return changeOf(entry_.Disable()); }

}  // namespace zelvane::client
