#include "config/config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "common/file_open.h"

namespace zelvane::config {
namespace {

using common::Error;
using common::MakeError;
using common::WrapError;

Error ReadError(const std::filesystem::path& path, int error_number) {
  std::string reason = std::strerror(error_number);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return MakeError(fmt::format("read {}: {}", path.string(), reason));
}

// Reads the whole file. A directory is told apart first: fopen succeeds on one on Linux (the read
// fails) and fails on Windows with "permission denied", which would send the user looking in the
// wrong place.
common::Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) return ReadError(path, EISDIR);
  std::FILE* file = common::OpenFile(path, "rb");
  if (file == nullptr) return ReadError(path, errno);
  std::string content;
  char buffer[8192];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, count);
  const int error_number = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error_number != 0) return ReadError(path, error_number);
  return content;
}

std::string Describe(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence: return "a sequence";
    case YAML::NodeType::Map: return "a mapping";
    default: return "`" + node.Scalar() + "`";
  }
}

// A scalar of `node[key]` as T; nullopt when the key is absent or null; an Error for wrong types.
template <class T>
std::optional<T> ScalarAt(const YAML::Node& section, const char* key, Error& error) {
  const YAML::Node node = section[key];
  if (!node || node.IsNull()) return std::nullopt;
  T value{};
  if (!node.IsScalar() || !YAML::convert<T>::decode(node, value)) {
    error = MakeError(fmt::format("line {}: cannot decode {} into {} of logging.{}", node.Mark().line + 1,
                                  Describe(node), std::is_same_v<T, int> ? "an integer" : "a text", key));
    return std::nullopt;
  }
  return value;
}

common::Result<Config> Decode(const std::string& content) {
  Config config;
  YAML::Node root;
  try {
    root = YAML::Load(content);
  } catch (const YAML::Exception& e) {
    return MakeError(e.what());
  }
  if (root.IsNull()) return config;
  if (!root.IsMap()) return MakeError(fmt::format("cannot decode {} into the configuration mapping", Describe(root)));
  const YAML::Node logging = root["logging"];
  if (!logging || logging.IsNull()) return config;
  if (!logging.IsMap()) return MakeError(fmt::format("cannot decode {} into the logging section", Describe(logging)));

  Error error;
  LoggingConfig& out = config.logging;
  if (auto v = ScalarAt<std::string>(logging, "level", error)) out.level = *v;
  if (auto v = ScalarAt<std::string>(logging, "file", error)) out.file = *v;
  if (auto v = ScalarAt<int>(logging, "max_size", error)) out.max_size = *v;
  if (auto v = ScalarAt<int>(logging, "max_backups", error)) out.max_backups = *v;
  if (auto v = ScalarAt<int>(logging, "max_age", error)) out.max_age = *v;
  if (error) return error;
  return config;
}

}  // namespace

Config DefaultConfig() {
  Config config;
  config.logging = LoggingConfig{.level = "info", .file = "logs/backend.log", .max_size = 10, .max_backups = 3,
                                 .max_age = 28};
  return config;
}

common::Result<Config> LoadConfig(const std::filesystem::path& path) {
  std::error_code status_error;
  const auto status = std::filesystem::status(path, status_error);
  if (status.type() == std::filesystem::file_type::not_found) return DefaultConfig();

  auto content = ReadWholeFile(path);
  if (!content) return WrapError("failed to read config file", content.GetError());
  auto decoded = Decode(*content);
  if (!decoded) return WrapError("failed to parse config file", decoded.GetError());
  return decoded;
}

common::Result<AppConfig> LoadAppConfig(const std::filesystem::path& path) {
  auto loaded = LoadConfig(path);
  if (!loaded) return loaded.GetError();
  AppConfig app;
  app.logging = loaded->logging;
  return app;
}

}  // namespace zelvane::config
