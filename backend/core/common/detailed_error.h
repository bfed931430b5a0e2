#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/error_code.h"
#include "common/stack_trace.h"

namespace zelvane::common {

enum class ErrorSeverity : int { Info = 0, Warning = 1, Error = 2, Critical = 3, Fatal = 4 };

// Free-form context of an error. Shared, not copied, when an error is wrapped.
using ErrorContext = std::map<std::string, nlohmann::json>;

// The backend's error: a code the UI can act on, a message, and the error it wraps.
//
// Text form: "[SEVERITY] [component] (operation) [code] message: details  -> cause", each piece only
// where present, e.g. "[ERROR] [3003] no TUN device available".
class DetailedError final : public ErrorValue {
 public:
  ErrorCode code = ErrorCode::Unknown;
  std::string message;
  std::string details;  // the wrapped error's text
  ErrorSeverity severity = ErrorSeverity::Error;
  std::shared_ptr<ErrorContext> context;
  Error cause;
  StackTrace stack;  // where the error was made; rendered by StackText()
  std::chrono::system_clock::time_point timestamp;
  std::string component;
  std::string operation;

  std::string Text() const override;
  Error Unwrap() const override { return cause; }

  // The creation stack as text, cut at 4096 bytes. It starts at the code that created the error:
  // the frames of the error machinery itself are never recorded.
  std::string StackText() const;
  // {"code", "message", "details"?, "severity", "context"?, "stack"?, "timestamp", "component"?,
  // "operation"?}; the cause is not serialised.
  nlohmann::json ToJson() const;
};

// A DetailedError with severity error, an empty context and the creation stack.
Error NewWithCode(ErrorCode code, std::string message);

template <class... Args>
Error NewWithCode(ErrorCode code, fmt::format_string<Args...> format, Args&&... args) {
  return NewWithCode(code, fmt::format(format, std::forward<Args>(args)...));
}

// Wraps `cause` (an empty cause gives an empty Error). Severity and context are taken over from a
// DetailedError cause, so the wrapper shares its context map.
Error WrapWithCode(ErrorCode code, Error cause, std::string message);

template <class... Args>
Error WrapWithCode(ErrorCode code, Error cause, fmt::format_string<Args...> format, Args&&... args) {
  return WrapWithCode(code, std::move(cause), fmt::format(format, std::forward<Args>(args)...));
}

// The same, naming the component and operation that failed (they show in the error's text).
Error NewWithCodeIn(ErrorCode code, std::string component, std::string operation, std::string message);
Error WrapWithCodeIn(ErrorCode code, Error cause, std::string component, std::string operation, std::string message);

// The code of the first DetailedError in the chain of `error`; Unknown (0) when there is none.
ErrorCode GetCode(const Error& error);

}  // namespace zelvane::common
