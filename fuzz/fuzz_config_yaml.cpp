// config.yaml as anyone with access to the service's folder may write it: loading accepts or
// refuses any text without crashing.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.h"

using namespace zelvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("zelvane-fuzz-config-" + std::to_string(::getpid()) + ".yaml");
  static const struct Remove {
    ~Remove() { std::filesystem::remove(file); }
  } remove_at_exit;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)config::LoadAppConfig(file);
  return 0;
}
