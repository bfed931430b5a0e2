#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace zelvane::common {

// std::fopen for a filesystem path. Windows paths are UTF-16, and the narrow fopen would read them
// in the ANSI code page, so there the C runtime's wide form opens the file.
inline std::FILE* OpenFile(const std::filesystem::path& path, std::string_view mode) {
#ifdef _WIN32
  const std::wstring wide_mode(mode.begin(), mode.end());
  return _wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), std::string(mode).c_str());
#endif
}

}  // namespace zelvane::common
