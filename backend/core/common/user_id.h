#pragma once

#include <string>

namespace zelvane::common {

// A local user as the OS names it: the decimal user id on Linux, the SID text ("S-1-5-...") on
// Windows. Only ever compared whole.
using UserId = std::string;

// Who owns a file, and whether that owner is the system itself (root on Linux; SYSTEM or the
// Administrators group on Windows).
struct FileOwnership {
  UserId user;
  bool system = false;
};

}  // namespace zelvane::common
