#include "app/usage.h"

#include <fmt/format.h>

namespace zelvane::app {

std::string UsageText(std::string_view version, std::string_view program, std::string_view service_usage) {
  return fmt::format(
      "Zelvane Client WAN Service {0}\n\n"
      "Usage:\n"
      "  {1} [options]                    - Run as application\n"
      "  {1} [service-command] [args]     - Service management\n\n"
      "Options:\n"
      "  --config <path>     Configuration file path (default: config.yaml)\n"
      "\n"
      "{2}",
      version, program, service_usage);
}

}  // namespace zelvane::app
