#pragma once

#include <array>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/log_field.h"
#include "common/log_level.h"
#include "common/source_location.h"

namespace zelvane::common {

// One destination of log entries.
struct LogOutput {
  std::string type;  // "file" or "console"; other types are skipped
  std::string path;  // for "file"; an empty path skips the output
  int max_size = 0;  // megabytes before rotation (0: 100)
  int max_age = 0;   // days a rotated file is kept (0: no limit)
  int max_backups = 0;  // rotated files kept (0: no limit)
  bool compress = false;  // not supported: New refuses it
  bool use_stderr = false;  // "console" writes to standard error instead of standard output
};

struct LoggerConfig {
  std::string level;   // minimum level name
  std::string format;  // "text" for tab-separated lines; anything else gives JSON lines
  std::vector<LogOutput> outputs;
  bool enable_caller = false;     // entries carry the "dir/file:line" of the calling code
  std::string stacktrace_level;   // entries at this level and above carry a stack trace; empty: none
};

class Logger;
using LoggerPtr = std::shared_ptr<const Logger>;

// The logging interface every backend component receives. Immutable and shared between threads;
// narrowing (WithModule) makes a new logger. An entry is one line with, in this order: level,
// timestamp, caller, message, pid, the bound fields, the call's fields, stacktrace.
class Logger {
 public:
  // The message of an entry and where the call was written. Callers pass plain text; the implicit
  // conversion records their location.
  class Message {
   public:
    template <class S>
      requires std::convertible_to<const S&, std::string_view>
    Message(const S& text, SourceLocation location = SourceLocation::Current())  // NOLINT: implicit
        : text_(text), location_(location) {}
    std::string_view Text() const { return text_; }
    const SourceLocation& Location() const { return location_; }

   private:
    std::string_view text_;
    SourceLocation location_;
  };

  virtual ~Logger() = default;

  template <class... F>
  void Debug(Message message, F&&... fields) const { Log(Level::Debug, message, std::forward<F>(fields)...); }
  template <class... F>
  void Info(Message message, F&&... fields) const { Log(Level::Info, message, std::forward<F>(fields)...); }
  template <class... F>
  void Warn(Message message, F&&... fields) const { Log(Level::Warn, message, std::forward<F>(fields)...); }
  template <class... F>
  void Error(Message message, F&&... fields) const { Log(Level::Error, message, std::forward<F>(fields)...); }
  // An entry at FATAL. The process goes on: ending it is the caller's decision.
  template <class... F>
  void Fatal(Message message, F&&... fields) const { Log(Level::Fatal, message, std::forward<F>(fields)...); }

  // An ERROR entry carrying `error` under "error".
  template <class... F>
  void TraceError(const common::Error& error, Message message, F&&... fields) const {
    Log(Level::Error, message, Field{"error", error}, std::forward<F>(fields)...);
  }

  // Writes DEBUG "Entering method" now and returns the function that writes "Exiting method" with
  // the elapsed time; call it when the traced method ends.
  std::function<void()> TraceMethod(std::string method, SourceLocation location = SourceLocation::Current()) const;

  // Writes one entry when `level` is enabled. The fields are built by the caller either way.
  template <class... F>
  void Log(Level level, const Message& message, F&&... fields) const {
    if (!LevelEnabled(level)) return;
    const std::array<Field, sizeof...(F)> all{Field(std::forward<F>(fields))...};
    Write(level, message, all);
  }

  virtual void Write(Level level, const Message& message, std::span<const Field> fields) const = 0;

  // A logger that also writes "module": name. Narrowing twice writes two "module" keys.
  LoggerPtr WithModule(std::string name) const { return WithFields({String("module", std::move(name))}); }
  LoggerPtr WithRequestID(std::string id) const { return WithFields({String("request_id", std::move(id))}); }
  LoggerPtr WithContext(const std::map<std::string, nlohmann::json>& context) const;
  virtual LoggerPtr WithFields(std::vector<Field> fields) const = 0;

  // Flushes every output.
  virtual common::Error Sync() const = 0;
  // Same as Sync; the log file stays open.
  common::Error Close() const { return Sync(); }

  // Builds a logger from `config` and sets the process-wide level from it.
  // Fails with "failed to create output directory: <cause>".
  static Result<LoggerPtr> New(const LoggerConfig& config);
  // The process's default logger: INFO, JSON, standard output, callers, stack traces from ERROR.
  // Made on first use; it does not change the process-wide level.
  static LoggerPtr Default();
};

}  // namespace zelvane::common
