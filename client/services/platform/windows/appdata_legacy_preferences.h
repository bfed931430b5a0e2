#pragma once

// Where an older installation kept its preferences on Windows, and its bytes:
//   %APPDATA%\Zelvane\Zelvane Client\shared_preferences.json
// The migration itself (prefix taken off, values by type, leftovers removed, the flag set) is the
// client's portable one, which takes this path; this part only names the file and reads it
// through the wide API, so a user folder whose name is not ASCII works.

#include <string>
#include <string_view>

#include "common/error.h"

namespace zelvane::client::windows {

// The environment's APPDATA (UTF-8); empty when it is not set.
std::string AppDataFolder();

// The legacy file inside `app_data` (AppDataFolder() in the application); empty when `app_data`
// is empty or not an absolute path (a drive's root or a share), as the migration is then tried
// again at the next start.
std::string LegacyPreferencesFile(std::string_view app_data);

struct LegacyPreferencesBytes {
  enum class Status {
    Missing,  // no such file: nothing to migrate
    Empty,    // a file of no bytes: nothing to migrate
    Read,     // `bytes` holds the file
  };
  Status status = Status::Missing;
  std::string bytes;
};

// Reads the legacy file. Fails (the system's error) when it exists but cannot be read, or is a
// folder.
common::Result<LegacyPreferencesBytes> ReadLegacyPreferences(std::string_view path);

}  // namespace zelvane::client::windows
