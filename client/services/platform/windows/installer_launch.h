#pragma once

// Runs a downloaded installer on Windows: only a file whose Authenticode signature the system
// trusts (WinVerifyTrust, the generic verify action), started as `"<path>" /S` (silent) without a
// shell, in the installer's own folder. The file is held open against writes and deletion from
// before the check until the process has started, so what was checked is what runs.
//
// For the UI: the installer step of the update runs LaunchVerified and follows the returned
// process (its exit code, or still running after the wait) as it follows any installer; a
// refused signature is the step's failure text.

#include <string>

#include "common/error.h"
#include "services/platform/windows/process_handle.h"

namespace zelvane::client::windows {

class InstallerLaunch {
 public:
  // Fails with "<path> is not signed by a trusted publisher: <system's text>" for an unsigned
  // file, one whose signature does not match, or one signed by an untrusted or revoked signer;
  // "cannot open <path>: ..." when the file cannot be held.
  static common::Error Verify(const std::string& path);
  // Verifies the file, then starts it with the single argument "/S".
  static common::Result<ProcessHandle> LaunchVerified(const std::string& path);
};

}  // namespace zelvane::client::windows
