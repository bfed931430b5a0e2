#pragma once

#include <string_view>

namespace zelvane::common {

// "<app version>-<short commit>-<UTC build time>", e.g. 1.6.0-44abcd1-20250909160816. Stamped at
// build time into the zelvane_version library, which only the programs link.
std::string_view VersionText();

}  // namespace zelvane::common
