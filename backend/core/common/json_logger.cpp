// The one Logger implementation: entries encoded as JSON lines (or tab-separated text) and written
// to every configured output.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "common/logger.h"
#include "common/process_id.h"
#include "common/rotating_file_writer.h"
#include "common/stack_trace.h"
#include "common/time_format.h"

namespace zelvane::common {
namespace {

// Receives finished lines: the newline is already included and one entry arrives in one Write, so
// an implementation only has to keep a single call whole.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view line) = 0;  // errors do not reach the caller
  virtual common::Error Sync() = 0;
};

// Borrows its stream and never closes it. The mutex is shared by all loggers narrowed from the
// same core, so their lines do not mix between the write and the flush.
class StreamSink final : public LogSink {
 public:
  explicit StreamSink(std::FILE* stream) : stream_(stream) {}
  void Write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stream_);
    // Flushing each line leaves nothing waiting in the stdio buffer if the process ends abruptly.
    std::fflush(stream_);
  }
  common::Error Sync() override {
    std::lock_guard lock(mutex_);
    std::fflush(stream_);
    return common::Error();
  }

 private:
  std::FILE* stream_;
  std::mutex mutex_;
};

class FileSink final : public LogSink {
 public:
  explicit FileSink(RotatingFileWriter::Options options) : writer_(std::move(options)) {}
  void Write(std::string_view line) override { (void)writer_.Write(line); }
  common::Error Sync() override { return writer_.Sync(); }

 private:
  RotatingFileWriter writer_;
};

// What every logger narrowed from one New shares.
struct LogCore {
  bool text_format = false;
  bool enable_caller = false;
  std::optional<Level> stacktrace_level;
  std::vector<std::shared_ptr<LogSink>> sinks;
};

// "dir/file.cpp:42" from a full source path.
void AppendCaller(std::string& out, const SourceLocation& location) {
  std::string_view file = location.file;
  std::size_t cut = file.rfind('/');
  // Keeps the last directory and the file name: "/src/common/a.cpp" is cut after the slash at
  // index 4 and gives "common/a.cpp". With no second slash the path stays as it is; the test for 0
  // keeps cut - 1 from wrapping around.
  if (cut != std::string_view::npos && cut > 0) {
    const std::size_t dir = file.rfind('/', cut - 1);
    if (dir != std::string_view::npos) file.remove_prefix(dir + 1);
  }
  fmt::format_to(std::back_inserter(out), "{}:{}", file, location.line);
}

class StructuredLogger final : public Logger {
 public:
  StructuredLogger(std::shared_ptr<const LogCore> core, std::vector<Field> bound)
      : core_(std::move(core)), bound_(std::move(bound)) {
    // The bound fields repeat in every entry, so they are encoded here once and Write only copies
    // the text.
    for (const Field& field : bound_) {
      if (!bound_json_.empty()) bound_json_ += ',';
      AppendJsonField(bound_json_, field);
    }
  }

  void Write(Level level, const Message& message, std::span<const Field> fields) const override {
    // One buffer per thread, shared by all loggers on that thread: it needs no lock and keeps its
    // capacity between entries. It must be cleared first, since it still holds the previous line.
    thread_local std::string line;
    line.clear();
    const std::string timestamp = FormatLogTimestamp(std::chrono::system_clock::now());
    const bool with_stack = core_->stacktrace_level && level >= *core_->stacktrace_level;
    if (core_->text_format) {
      line += timestamp;
      line += '\t';
      line += LevelName(level);
      if (core_->enable_caller) {
        line += '\t';
        AppendCaller(line, message.Location());
      }
      line += '\t';
      line += message.Text();
      line += "\t{";
      AppendFields(line, fields);
      line += '}';
      if (with_stack) {
        line += '\n';
        line += StackTrace::Capture(1).Text();
      }
    } else {
      line += "{\"level\":\"";
      line += LevelName(level);
      line += "\",\"timestamp\":\"";
      line += timestamp;
      line += '"';
      if (core_->enable_caller) {
        line += ",\"caller\":\"";
        AppendCaller(line, message.Location());
        line += '"';
      }
      line += ",\"message\":";
      AppendJsonString(line, message.Text());
      // This comma needs no test: Build always binds "pid" and narrowing only adds fields, so
      // AppendFields never starts with nothing.
      line += ',';
      AppendFields(line, fields);
      if (with_stack) {
        line += ",\"stacktrace\":";
        AppendJsonString(line, StackTrace::Capture(1).Text());
      }
      line += '}';
    }
    line += '\n';
    // All outputs get the same bytes, because the format belongs to the core and not to a sink.
    for (const auto& sink : core_->sinks) sink->Write(line);
  }

  // The new logger shares the core, and so the sinks, with this one; only the bound list is copied
  // and extended. Duplicate keys are kept, not replaced.
  LoggerPtr WithFields(std::vector<Field> fields) const override {
    std::vector<Field> bound = bound_;
    for (Field& field : fields) bound.push_back(std::move(field));
    return std::make_shared<StructuredLogger>(core_, std::move(bound));
  }

  common::Error Sync() const override {
    common::Error first;
    // A failing sink does not stop the loop: the others are still synced, and the first error is
    // the one returned.
    for (const auto& sink : core_->sinks) {
      if (common::Error error = sink->Sync(); error && !first) first = error;
    }
    return first;
  }

 private:
  // Writes the bound fields, then the call's own, each of the latter led by a comma. This relies
  // on bound_json_ not being empty.
  void AppendFields(std::string& line, std::span<const Field> fields) const {
    line += bound_json_;
    for (const Field& field : fields) {
      line += ',';
      AppendJsonField(line, field);
    }
  }

  std::shared_ptr<const LogCore> core_;
  std::vector<Field> bound_;  // "pid" first, then the narrowing fields in order
  std::string bound_json_;    // bound_ encoded once
};

// Turns the configuration into a core and the root logger without touching the process level,
// which is why both New and Default can use it. An output of unknown type or a file output without
// a path is passed over, while a file output that asks for compression or whose directory cannot
// be made fails the whole build.
Result<LoggerPtr> Build(const LoggerConfig& config) {
  auto core = std::make_shared<LogCore>();
  core->text_format = config.format == "text";
  core->enable_caller = config.enable_caller;
  // ParseLevel maps an unrecognised name to Info, so such a name turns traces on from Info upward.
  if (!config.stacktrace_level.empty()) core->stacktrace_level = ParseLevel(config.stacktrace_level);

  for (const LogOutput& output : config.outputs) {
    if (output.type == "file" && !output.path.empty()) {
      if (output.compress) return MakeError("compression of rotated log files is not supported");
      const std::filesystem::path path(output.path);
      std::error_code ec;
      // A bare file name has no parent path, so there is no directory to create.
      if (auto dir = path.parent_path(); !dir.empty()) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return WrapError("failed to create output directory", MakeError(ec.message()));
      }
      RotatingFileWriter::Options options;
      options.path = path;
      // The cast comes before the multiplication so the product is computed in 64 bits: 5 becomes
      // 5,242,880 bytes. Zero or less leaves the writer's own default in place.
      if (output.max_size > 0) options.max_bytes = static_cast<std::uint64_t>(output.max_size) * 1024 * 1024;
      options.max_backups = output.max_backups;
      options.max_age_days = output.max_age;
      core->sinks.push_back(std::make_shared<FileSink>(std::move(options)));
    } else if (output.type == "console") {
      core->sinks.push_back(std::make_shared<StreamSink>(output.use_stderr ? stderr : stdout));
    }
  }
  if (core->sinks.empty()) {
    std::fputs("Warning: no valid outputs specified, falling back to stdout\n", stderr);
    core->sinks.push_back(std::make_shared<StreamSink>(stdout));
  }
  return LoggerPtr(std::make_shared<StructuredLogger>(core, std::vector<Field>{Int("pid", CurrentProcessId())}));
}

}  // namespace

// The level is set before Build runs, so it changes even when Build returns an error.
Result<LoggerPtr> Logger::New(const LoggerConfig& config) {
  SetProcessLevel(ParseLevel(config.level));
  return Build(config);
}

LoggerPtr Logger::Default() {
  static std::once_flag once;
  static LoggerPtr instance;
  // call_once makes concurrent first callers wait until the instance is set. Calling Build instead
  // of New keeps the process level as it was.
  std::call_once(once, [] {
    LoggerConfig config;
    config.level = "INFO";
    config.format = "json";
    config.outputs = {LogOutput{.type = "console"}};
    config.enable_caller = true;
    config.stacktrace_level = "ERROR";
    auto built = Build(config);
    if (!built) {
      std::fprintf(stderr, "Failed to create default logger: %s\n", built.GetError().Text().c_str());
      std::exit(1);
    }
    instance = *built;
  });
  return instance;
}

LoggerPtr Logger::WithContext(const std::map<std::string, nlohmann::json>& context) const {
  std::vector<Field> fields;
  // The map is sorted, so the fields appear in key order.
  for (const auto& [key, value] : context) fields.push_back(Field{key, value});
  return WithFields(std::move(fields));
}

std::function<void()> Logger::TraceMethod(std::string method, SourceLocation location) const {
  const auto start = std::chrono::steady_clock::now();
  Log(Level::Debug, Message("Entering method", location), String("method", method));
  // The returned function holds a plain pointer to this logger, so the logger must outlive it.
  // Each of the two entries is tested against the level when it is written, so a level change in
  // between can leave one without the other.
  return [this, method = std::move(method), start, location] {
    Log(Level::Debug, Message("Exiting method", location), String("method", method),
        Any("duration", std::chrono::steady_clock::now() - start));
  };
}

}  // namespace zelvane::common
