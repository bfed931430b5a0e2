#pragma once

namespace zelvane::client {

// Why the current server is the current one: the system's default choice, the user's pick, or
// the backend's push of the server it connected to.
enum class ServerSelectionSource { SystemDefault, UserSelection, BackendPush };

}  // namespace zelvane::client
