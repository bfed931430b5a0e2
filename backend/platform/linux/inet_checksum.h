#pragma once

// Big-endian fields and the Internet checksum (RFC 1071) over packet bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelvane::platform::inet {

inline std::uint16_t Get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }
inline std::uint32_t Get32(const std::uint8_t* at) { return static_cast<std::uint32_t>(Get16(at)) << 16 | Get16(at + 2); }
inline void Put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}
inline void Put32(std::uint8_t* at, std::uint32_t value) {
  Put16(at, value >> 16);
  Put16(at + 2, value);
}

inline std::uint16_t Fold(std::uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

// The one's-complement sum of `data` as big-endian 16-bit words, added to `sum`; Fold finishes it.
// The words are added in the host's order, eight bytes at a time: such a sum differs from the
// big-endian one only by a swap of the folded result's bytes.
inline std::uint64_t Sum(const std::uint8_t* data, std::size_t size, std::uint64_t sum = 0) {
  std::uint64_t host = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    host += (word & 0xffffffff) + (word >> 32);
  }
  for (; i + 2 <= size; i += 2) {
    std::uint16_t word;
    std::memcpy(&word, data + i, sizeof word);
    host += word;
  }
  if (i < size) sum += static_cast<std::uint64_t>(data[i]) << 8;
  const std::uint16_t folded = Fold(host);
  if constexpr (std::endian::native == std::endian::little) {
    return sum + static_cast<std::uint16_t>(folded << 8 | folded >> 8);
  }
  return sum + folded;
}

// The value for a checksum field: the complement of the folded sum.
inline std::uint16_t Checksum(std::uint64_t sum) {
  const auto complement = static_cast<std::uint16_t>(~Fold(sum));
  return complement == 0 ? 0xffff : complement;  // 0 means "no checksum" to UDP; for TCP both are the same
}

// The sum of the pseudo-header of a TCP or UDP packet of `length` bytes after the IP header.
inline std::uint64_t PseudoHeaderSum(const std::uint8_t* ip, bool v4, std::uint8_t protocol, std::size_t length) {
  const std::uint64_t sum = protocol + static_cast<std::uint64_t>(length);
  return v4 ? Sum(ip + 12, 8, sum) : Sum(ip + 8, 32, sum);
}

}  // namespace zelvane::platform::inet
