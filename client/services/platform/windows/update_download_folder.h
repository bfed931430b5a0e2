#pragma once

// Where the self-update keeps its installers on Windows: "updates" in the user's temporary
// folder. The folder is made private to the user (a protected access list granting the user
// alone), since installers are run from it. Used on the UI thread; every call is synchronous and
// cheap (file-system metadata only).

#include <cstdint>
#include <string>

#include "common/error.h"

namespace zelvane::client::windows {

class UpdateDownloadFolder {
 public:
  // `temporary_folder` empty: the system's temporary folder (GetTempPathW).
  explicit UpdateDownloadFolder(const std::string& temporary_folder = {});

  // "<temporary folder>\updates"; empty when the system names no temporary folder.
  const std::string& Path() const { return path_; }
  // Creates the folder and its missing parents, and gives the folder an access list that lets
  // the current user alone in (inherited by what is made in it); the reason on failure.
  common::Error Prepare() const;
  // Bytes free for the user on the folder's volume (its nearest existing parent's before it is
  // made); 0 when the system cannot tell.
  std::uint64_t AvailableSpace() const;

 private:
  std::string path_;
};

}  // namespace zelvane::client::windows
