#pragma once

#include <filesystem>
#include <string>

#include "common/error.h"

namespace zelvane::config {

// The `logging` section of config.yaml.
struct LoggingConfig {
  std::string level;     // level name; empty means INFO
  std::string file;      // log file path, relative to the working directory; empty: no file
  int max_size = 0;      // megabytes before rotation
  int max_backups = 0;   // rotated files kept
  int max_age = 0;       // days rotated files are kept
};

// The content of config.yaml: one section; other keys and sections are ignored.
struct Config {
  LoggingConfig logging;
};

// What the start-up hands to every component. Only the logging values come from the file; the rest
// is the same on every installation, so the UI can rely on it.
struct AppConfig {
  struct Api {
    std::string host = "localhost";
    int port = 56543;  // the HTTP API; the WebSocket server uses port + 1
  } api;
  LoggingConfig logging;
  struct Vpn {
    struct Tunnel {
      bool encrypt = true;  // payload method 1 (XOR); false would mean method 0
      int mtu = 1400;       // announced to the gateway in the session request
    } tunnel;
    struct Tls {
      bool skip_verify = false;  // the server directory's HTTPS client verifies certificates
    } tls;
  } vpn;
};

// The values used when config.yaml does not exist. An existing file that lacks a key leaves it at
// its zero value instead.
Config DefaultConfig();

// Reads config.yaml. A missing file gives DefaultConfig(); an unreadable one fails with
// "failed to read config file: <cause>", bad YAML or a wrongly typed value with
// "failed to parse config file: <cause>".
common::Result<Config> LoadConfig(const std::filesystem::path& path);
common::Result<AppConfig> LoadAppConfig(const std::filesystem::path& path);

}  // namespace zelvane::config
