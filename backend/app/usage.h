#pragma once

#include <string>
#include <string_view>

namespace zelvane::app {

// The usage text: title with the version, the two usage lines with the program as invoked, the
// option, then the service-command block.
std::string UsageText(std::string_view version, std::string_view program, std::string_view service_usage);

}  // namespace zelvane::app
