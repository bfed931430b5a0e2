#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zelvane::common {

// Lower-case hexadecimal of the bytes, two digits each, no separators.
inline std::string HexString(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

}  // namespace zelvane::common
