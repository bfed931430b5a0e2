/*
 * Encodes log fields as JSON appended directly to the caller's string. AppendJsonField writes the
 * key and then chooses a form by the type the variant holds; text, durations, timestamps and
 * errors all go through AppendJsonString, which escapes and checks UTF-8 so that arbitrary bytes
 * still give a valid string literal.
 */
#include "common/log_field.h"

#include <cmath>

#include <fmt/format.h>

#include "common/duration_format.h"
#include "common/time_format.h"

namespace zelvane::common {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not valid.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  // The second byte may normally be any continuation byte; four lead bytes narrow that range
  // below.
  unsigned min_second = 0x80, max_second = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) min_second = 0xA0;  // no overlong forms
    if (lead == 0xED) max_second = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) min_second = 0x90;
    if (lead == 0xF4) max_second = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past a sequence cut off at the end
  // of the text.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < min_second || byte(i + 1) > max_second) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// JSON has no literal for NaN or the infinities, so these become quoted strings and the line stays
// parseable.
void AppendDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "\"NaN\"";
  } else if (std::isinf(value)) {
    out += value > 0 ? "\"+Inf\"" : "\"-Inf\"";
  } else {
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text, i);
      // Only one byte is skipped, so decoding resumes at the very next one: E2 82 followed by "A"
      // gives two replacements and then the "A".
      if (length == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void AppendJsonField(std::string& out, const Field& field) {
  // An Error's own key is ignored, whatever the caller passed.
  const bool is_error = std::holds_alternative<Error>(field.value);
  AppendJsonString(out, is_error ? std::string_view("error") : std::string_view(field.key));
  out += ':';
  std::visit(
      [&out](const auto& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, std::string>) {
          AppendJsonString(out, value);
        } else if constexpr (std::is_same_v<V, bool>) {
          out += value ? "true" : "false";
        } else if constexpr (std::is_same_v<V, double>) {
          AppendDouble(out, value);
        } else if constexpr (std::is_integral_v<V>) {
          fmt::format_to(std::back_inserter(out), "{}", value);
        } else if constexpr (std::is_same_v<V, std::chrono::nanoseconds>) {
          AppendJsonString(out, FormatDuration(value));
        } else if constexpr (std::is_same_v<V, std::chrono::system_clock::time_point>) {
          AppendJsonString(out, FormatLogTimestamp(value));
        } else if constexpr (std::is_same_v<V, Error>) {
          AppendJsonString(out, value.Text());
        } else {
          // Indent -1 keeps the value on one line, and the replace handler stops dump from
          // throwing on invalid UTF-8 inside it.
          out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
      },
      field.value);
}

}  // namespace zelvane::common
