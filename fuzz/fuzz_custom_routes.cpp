// The user's custom route list: any text parses without crashing, and its normal form is a fixed
// point (normalising it again gives it back), which is what comparing two settings relies on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/custom_routes.h"

using namespace zelvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto routes = engine::ParseCustomRoutes(input, nullptr);
  const std::string normal = engine::NormalizeCustomRoutes(input);
  if (engine::NormalizeCustomRoutes(normal) != normal) std::abort();
  if (routes.empty() != normal.empty()) std::abort();
  return 0;
}
