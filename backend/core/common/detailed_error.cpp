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
  return {};
}

std::shared_ptr<DetailedError> MakeDetailed(ErrorCode code, std::string message) {
  auto error = std::make_shared<DetailedError>();
  error->code = code;
  error->message = std::move(message);
  error->context = std::make_shared<ErrorContext>();
  // Skip MakeDetailed and the NewWithCode/WrapWithCode that called it.
  error->stack = StackTrace::Capture(2);
  error->timestamp = std::chrono::system_clock::now();
  return error;
}

}  // namespace

std::string DetailedError::Text() const {
  std::vector<std::string> pieces;
  if (auto tag = SeverityTag(severity); !tag.empty()) pieces.emplace_back(tag);
  if (!component.empty()) pieces.push_back("[" + component + "]");
  if (!operation.empty()) pieces.push_back("(" + operation + ")");
  std::string main = fmt::format("[{}] {}", static_cast<int>(code), message);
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

Error NewWithCode(ErrorCode code, std::string message) { return Error(MakeDetailed(code, std::move(message))); }

Error WrapWithCode(ErrorCode code, Error cause, std::string message) {
  if (!cause) return Error();
  auto error = MakeDetailed(code, std::move(message));
  error->details = cause.Text();
  if (auto* inner = dynamic_cast<const DetailedError*>(cause.Get())) {
    error->severity = inner->severity;
    error->context = inner->context ? inner->context : std::make_shared<ErrorContext>();
  }
  error->cause = std::move(cause);
  return Error(std::move(error));
}

ErrorCode GetCode(const Error& error) {
  const auto* detailed = error.As<DetailedError>();
  return detailed ? detailed->code : ErrorCode::Unknown;
}

}  // namespace zelvane::common
