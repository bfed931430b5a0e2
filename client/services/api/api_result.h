#pragma once

// What an operation of the backend link hands its caller: the value, or the ApiException it
// failed with. For T = void the value is std::monostate.

#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/errors/api_exception.h"

namespace zelvane::client {

template <typename T>
class ApiResult {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  static ApiResult success(Value value = Value{}) { return ApiResult(std::in_place_index<0>, std::move(value)); }
  static ApiResult failure(ApiException error) { return ApiResult(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  // Only when ok().
  const Value& value() const { return std::get<0>(state_); }
  // Only when !ok().
  const ApiException& error() const { return std::get<1>(state_); }

 private:
  template <typename... Args>
  explicit ApiResult(Args&&... args) : state_(std::forward<Args>(args)...) {}

  std::variant<Value, ApiException> state_;
};

// The callback an operation ends with: called exactly once, from the event loop (never inside
// the call that started the operation), and not at all when the context given with it is gone.
template <typename T>
using ApiDone = std::function<void(ApiResult<T>)>;

}  // namespace zelvane::client
