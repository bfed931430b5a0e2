/*
 * Builds errors that carry a code, a stack and a cause, and renders them as text or JSON. The
 * public New and Wrap functions funnel into Build, which fills one DetailedError and hands it out
 * behind a shared pointer to const. GetCode goes the other way and reads the code back out of a
 * chain.
 */
#include "common/detailed_error.h"

#include <string_view>
#include <vector>

#include "common/time_format.h"

namespace zelvane::common {
namespace {

std::string_view SeverityTag(ErrorSeverity severity) {
  switch (severity) {
    case ErrorSeverity::Info: return "[INFO]";
    case ErrorSeverity::Warning: return "[WARNING]";
    case ErrorSeverity::Error: return "[ERROR]";
    case ErrorSeverity::Critical: return "[CRITICAL]";
    case ErrorSeverity::Fatal: return "[FATAL]";
  }
  // Reached only by a value outside the enumeration; Text() then leaves the tag out.
  return {};
}

// Every public constructor function calls this directly, so two frames (this one and the public
// function) separate the capture from the code that made the error.
Error Build(ErrorCode code, Error cause, std::string component, std::string operation, std::string message) {
  auto error = std::make_shared<DetailedError>();
  error->code = code;
  error->message = std::move(message);
  error->context = std::make_shared<ErrorContext>();
  error->stack = StackTrace::Capture(2);
  error->timestamp = std::chrono::system_clock::now();
  error->component = std::move(component);
  error->operation = std::move(operation);
  if (cause) {
    error->details = cause.Text();
    // Looks at the direct cause alone: a DetailedError below a plain WrapError link gives neither
    // severity nor context, so the new error keeps Error severity and its own empty map.
    if (auto* inner = dynamic_cast<const DetailedError*>(cause.Get())) {
      error->severity = inner->severity;
      if (inner->context) error->context = inner->context;
    }
    // Moved last, since the move empties cause and its text is needed above.
    error->cause = std::move(cause);
  }
  return Error(std::move(error));
}

}  // namespace

std::string DetailedError::Text() const {
  std::vector<std::string> pieces;
  if (auto tag = SeverityTag(severity); !tag.empty()) pieces.emplace_back(tag);
  if (!component.empty()) pieces.push_back("[" + component + "]");
  if (!operation.empty()) pieces.push_back("(" + operation + ")");
  std::string main = fmt::format("[{}] {}", static_cast<int>(code), message);
  // Build sets details and cause together, so wrapping a plain "no device" with code 3003 and
  // "open failed" gives "[ERROR] [3003] open failed: no device  -> no device".
  if (!details.empty()) main += ": " + details;
  if (cause) main += "  -> " + cause.Text();
  pieces.push_back(std::move(main));
  return fmt::format("{}", fmt::join(pieces, " "));
}

std::string DetailedError::StackText() const {
  std::string text = stack.Text();
  if (text.size() > 4096) text.resize(4096);
  return text;
}

nlohmann::json DetailedError::ToJson() const {
  nlohmann::json out = nlohmann::json::object();
  out["code"] = static_cast<int>(code);
  out["message"] = message;
  if (!details.empty()) out["details"] = details;
  out["severity"] = static_cast<int>(severity);
  if (context && !context->empty()) out["context"] = *context;
  if (auto text = StackText(); !text.empty()) out["stack"] = std::move(text);
  out["timestamp"] = FormatRfc3339Nano(timestamp);
  if (!component.empty()) out["component"] = component;
  if (!operation.empty()) out["operation"] = operation;
  return out;
}

Error NewWithCode(ErrorCode code, std::string message) { return Build(code, Error(), {}, {}, std::move(message)); }

Error WrapWithCode(ErrorCode code, Error cause, std::string message) {
  // Returning before Build passes success through and spares the stack capture.
  if (!cause) return Error();
  return Build(code, std::move(cause), {}, {}, std::move(message));
}

Error NewWithCodeIn(ErrorCode code, std::string component, std::string operation, std::string message) {
  return Build(code, Error(), std::move(component), std::move(operation), std::move(message));
}

Error WrapWithCodeIn(ErrorCode code, Error cause, std::string component, std::string operation, std::string message) {
  if (!cause) return Error();
  return Build(code, std::move(cause), std::move(component), std::move(operation), std::move(message));
}

ErrorCode GetCode(const Error& error) {
  // As walks the causes too, so a code is found below plain WrapError links. An empty error also
  // gives Unknown, so the code alone does not tell failure from success.
  const auto* detailed = error.As<DetailedError>();
  return detailed ? detailed->code : ErrorCode::Unknown;
}

}  // namespace zelvane::common
