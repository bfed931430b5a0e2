#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/secret.h"

namespace zelvane::common {

// The value of a log field. How each kind is written:
//  text, integers, floating point, booleans -> that JSON type;
//  duration -> text ("1.5s"); time point -> timestamp text;
//  Error -> its text, always under the key "error";
//  anything else -> JSON (records as objects, absent values as null).
using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, std::chrono::nanoseconds,
                                std::chrono::system_clock::time_point, Error, nlohmann::json>;

// One key/value pair of a log entry.
struct Field {
  std::string key;
  FieldValue value;
};

inline Field String(std::string key, std::string value) { return Field{std::move(key), std::move(value)}; }
inline Field Int(std::string key, std::int64_t value) { return Field{std::move(key), value}; }

// A field of any value, kept in the most specific kind it fits.
template <class T>
Field Any(std::string key, T&& value) {
  using V = std::remove_cvref_t<T>;
  static_assert(!std::is_same_v<V, Secret>, "a secret never becomes a log field");
  if constexpr (std::is_same_v<V, std::nullptr_t>) {
    return Field{std::move(key), nlohmann::json(nullptr)};
  } else if constexpr (std::is_same_v<V, bool>) {
    return Field{std::move(key), value};
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    return Field{std::move(key), static_cast<std::int64_t>(value)};
  } else if constexpr (std::is_integral_v<V>) {
    return Field{std::move(key), static_cast<std::uint64_t>(value)};
  } else if constexpr (std::is_floating_point_v<V>) {
    return Field{std::move(key), static_cast<double>(value)};
  } else if constexpr (std::is_convertible_v<T, std::string_view>) {
    return Field{std::move(key), std::string(std::string_view(value))};
  } else if constexpr (requires { std::chrono::duration_cast<std::chrono::nanoseconds>(value); }) {
    return Field{std::move(key), std::chrono::duration_cast<std::chrono::nanoseconds>(value)};
  } else if constexpr (std::is_same_v<V, std::chrono::system_clock::time_point> || std::is_same_v<V, Error>) {
    return Field{std::move(key), std::forward<T>(value)};
  } else {
    return Field{std::move(key), nlohmann::json(std::forward<T>(value))};
  }
}

// Appends `text` to `out` as a JSON string literal (quotes included). Invalid UTF-8 becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);
// Appends `"key":value` for the field (an Error's key is always "error").
void AppendJsonField(std::string& out, const Field& field);

}  // namespace zelvane::common
