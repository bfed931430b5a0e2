/*
 * Turns a nanosecond count into short text, choosing the unit by size and leaving the decimals to
 * FixedPoint.
 */
#include "common/duration_format.h"

#include <cstdint>

#include <fmt/format.h>

namespace zelvane::common {
namespace {

// "<whole>[.<fraction without trailing zeros>]" of value / 10^digits.
std::string FixedPoint(std::uint64_t value, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string text = fmt::format("{}", value / scale);
  std::uint64_t fraction = value % scale;
  if (fraction != 0) {
    // Zero padding keeps the place value: 1,050,000 ns with 6 digits has fraction 50000, padded to
    // 050000 and trimmed to 05, giving 1.05ms. The trimming loop ends because fraction is not
    // zero.
    std::string decimals = fmt::format("{:0{}}", fraction, digits);
    while (decimals.back() == '0') decimals.pop_back();
    text += "." + decimals;
  }
  return text;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const std::int64_t signed_ns = duration.count();
  if (signed_ns == 0) return "0s";
  const bool negative = signed_ns < 0;
  // Negated as unsigned, because the smallest int64 value has no positive counterpart and signed
  // negation would overflow.
  const std::uint64_t ns = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(signed_ns)
                                    : static_cast<std::uint64_t>(signed_ns);
  std::string text;
  if (ns < 1'000) {
    text = fmt::format("{}ns", ns);
  } else if (ns < 1'000'000) {
    text = FixedPoint(ns, 3) + "µs";
  } else if (ns < 1'000'000'000) {
    text = FixedPoint(ns, 6) + "ms";
  } else {
    const std::uint64_t total_seconds = ns / 1'000'000'000;
    const std::uint64_t hours = total_seconds / 3600;
    const std::uint64_t minutes = total_seconds / 60 % 60;
    // Seconds within the minute, fraction included: 90.5 s leaves 30.5 s and prints as 1m30.5s.
    const std::string seconds = FixedPoint(ns % 60'000'000'000ULL, 9) + "s";
    if (hours > 0) {
      text = fmt::format("{}h{}m{}", hours, minutes, seconds);
    } else if (minutes > 0) {
      text = fmt::format("{}m{}", minutes, seconds);
    } else {
      text = seconds;
    }
  }
  return negative ? "-" + text : text;
}

}  // namespace zelvane::common
