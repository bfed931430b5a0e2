/*
 * Answers queries from the public fields and lets enable and disable change them, counting each
 * attempt before deciding whether it fails.
 */
#include "services/platform/fake/memory_auto_start_entry.h"

namespace zelvane::client {

AutoStartEntry::State MemoryAutoStartEntry::query(const QString& executable) {
  if (!program) return State::Missing;
  // Checked before the path, so a hidden entry reads as Disabled even when it names another
  // program.
  if (hidden) return State::Disabled;
  return *program == executable ? State::ThisProgram : State::OtherProgram;
}

AutoStartEntry::Change MemoryAutoStartEntry::enable(const QString& executable) {
  ++writes;
  if (failWrites) return {Change::Outcome::Failed, QStringLiteral("write refused")};
  if (!ignoreWrites) {
    program = executable;
    hidden = false;
  }
  return {Change::Outcome::Done, {}};
}

AutoStartEntry::Change MemoryAutoStartEntry::disable() {
  ++writes;
  if (failWrites) return {Change::Outcome::Failed, QStringLiteral("remove refused")};
  // Comes before ignoreWrites: without an entry there is nothing to ignore.
  if (!program) return {Change::Outcome::AlreadyDone, {}};
  if (!ignoreWrites) program.reset();
  return {Change::Outcome::Done, {}};
}

}  // namespace zelvane::client
