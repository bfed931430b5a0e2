#pragma once

#include <cstdint>

namespace zelvane::common {

// Where a call was written. std::source_location needs a compiler builtin that clang 14 lacks, so
// this records the same facts through the builtins both GCC and clang have had for years. Used as a
// default argument, Current() yields the location of the caller.
struct SourceLocation {
  const char* file = "";
  std::uint32_t line = 0;
  const char* function = "";

  static constexpr SourceLocation Current(const char* file = __builtin_FILE(), std::uint32_t line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    return SourceLocation{file, line, function};
  }
};

}  // namespace zelvane::common
