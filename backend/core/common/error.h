#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zelvane::common {

class Error;

// One link of an error chain. Concrete kinds (a plain message, a wrapped cause, DetailedError)
// derive from it; the chain is immutable once built and shared between copies.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The full text of this error, causes included where the kind shows them.
  virtual std::string Text() const = 0;
  // The wrapped cause, or an empty Error.
  virtual Error Unwrap() const;
};

// An error value: empty means "no error". Cheap to copy (shared, immutable chain).
class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

  explicit operator bool() const noexcept { return value_ != nullptr; }
  // The error's text; empty for no error.
  std::string Text() const { return value_ ? value_->Text() : std::string(); }
  Error Unwrap() const;
  const ErrorValue* Get() const noexcept { return value_.get(); }

  // The first link of the chain (this error included) that is a T, or nullptr.
  template <class T>
  const T* As() const {
    for (Error link = *this; link; link = link.Unwrap()) {
      if (auto* found = dynamic_cast<const T*>(link.Get())) return found;
    }
    return nullptr;
  }

  // True when `target` is this error or one of its causes (identity, not equal text).
  bool Is(const Error& target) const;

 private:
  std::shared_ptr<const ErrorValue> value_;
};

// A plain error with the given text.
Error MakeError(std::string text);

// "<context>: <cause text>", keeping `cause` reachable through Unwrap. An empty cause gives an
// empty Error, so `return WrapError("failed to x", err);` passes success through.
Error WrapError(std::string context, Error cause);

// A value or the error that prevented it.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool Ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return Ok(); }

  T& Value() & { return std::get<0>(state_); }
  const T& Value() const& { return std::get<0>(state_); }
  T&& Value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &Value(); }
  const T* operator->() const { return &Value(); }
  T& operator*() & { return Value(); }
  const T& operator*() const& { return Value(); }
  T&& operator*() && { return std::move(*this).Value(); }

  // The error; empty when the result holds a value.
  Error GetError() const { return Ok() ? Error() : std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace zelvane::common
