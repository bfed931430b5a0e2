/*
 * Writes small YAML files to a temporary directory, loads them and checks either the resulting
 * settings or the error. Only the logging section is taken from a file; other settings keep fixed
 * values. A missing file is no failure and gives default logging settings, whereas a file that
 * exists but cannot be read or parsed is an error that wraps its cause.
 */
#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"

namespace zelvane::config {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using zelvane::testing::TempDir;
using zelvane::testing::WriteFile;

// A field added to LoggingConfig goes unchecked until it is compared here too. The tests call this
// inside EXPECT_TRUE because argument-dependent lookup from within EXPECT_EQ does not search an
// unnamed namespace.
bool operator==(const LoggingConfig& a, const LoggingConfig& b) {
  return a.level == b.level && a.file == b.file && a.max_size == b.max_size && a.max_backups == b.max_backups &&
         a.max_age == b.max_age;
}

TEST(ConfigTest, LoadsTheLoggingSection) {
  struct Case {
    const char* name;
    const char* yaml;
    LoggingConfig expected;
  };
  // Keys absent from an existing file end up as zero or empty, not as the defaults that a missing
  // file gives.
  const std::vector<Case> cases = {
      {"empty file gives zero values", "", {}},
      {"comment only", "# nothing here\n", {}},
      {"level only leaves the rest at zero", "logging:\n  level: debug\n", {.level = "debug"}},
      {"full section",
       "logging:\n  level: warn\n  file: /var/log/z.log\n  max_size: 5\n  max_backups: 2\n  max_age: 7\n",
       {.level = "warn", .file = "/var/log/z.log", .max_size = 5, .max_backups = 2, .max_age = 7}},
      {"unknown keys and sections are ignored",
       "api:\n  port: 1234\nvpn:\n  tunnel:\n    mtu: 9000\nlogging:\n  level: error\n  color: true\n",
       {.level = "error"}},
      {"empty logging section", "logging:\n", {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "config.yaml", c.yaml);
    auto loaded = LoadAppConfig(dir / "config.yaml");
    // Stops the test here on failure, since the lines below read the loaded value.
    ASSERT_TRUE(loaded.Ok()) << c.name << ": " << loaded.GetError().Text();
    EXPECT_TRUE(loaded->logging == c.expected) << c.name;
    // Nothing in the file reaches the fixed values.
    EXPECT_EQ(loaded->api.host, "localhost") << c.name;
    // The case with unknown sections sets port 1234 and mtu 9000, yet 56543 and 1400 must still
    // come out.
    EXPECT_EQ(loaded->api.port, 56543) << c.name;
    EXPECT_EQ(loaded->vpn.tunnel.mtu, 1400) << c.name;
    EXPECT_TRUE(loaded->vpn.tunnel.encrypt) << c.name;
    EXPECT_FALSE(loaded->vpn.tls.skip_verify) << c.name;
  }
}

TEST(ConfigTest, AMissingFileGivesTheDefaults) {
  TempDir dir;
  auto loaded = LoadConfig(dir / "absent.yaml");
  ASSERT_TRUE(loaded.Ok());
  EXPECT_TRUE(loaded->logging == (LoggingConfig{.level = "info", .file = "logs/backend.log", .max_size = 10,
                                                .max_backups = 3, .max_age = 28}));
}

TEST(ConfigTest, ReportsReadAndParseFailures) {
  struct Case {
    const char* name;
    const char* yaml;  // nullptr: the path is a directory
    const char* prefix;
    const char* detail;
  };
  // The prefix tells the stage that failed, reading or parsing; the detail comes from the cause or
  // names the offending key or section.
  const std::vector<Case> cases = {
      {"directory", nullptr, "failed to read config file: read ", "is a directory"},
      {"malformed YAML", "logging: [unclosed\n", "failed to parse config file: ", "yaml-cpp"},
      {"text where a number belongs", "logging:\n  max_size: large\n", "failed to parse config file: ",
       "max_size"},
      {"mapping where text belongs", "logging:\n  level: {a: 1}\n", "failed to parse config file: ", "level"},
      {"section is a list", "logging:\n  - level\n", "failed to parse config file: ", "logging section"},
      {"document is a scalar", "just text\n", "failed to parse config file: ", "configuration mapping"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Starts as the directory itself, which is what the case without YAML loads.
    std::filesystem::path path = dir.Path();
    // The assignment inside the call both names the file to write and redirects the path loaded
    // below.
    if (c.yaml != nullptr) WriteFile(path = dir / "config.yaml", c.yaml);
    auto loaded = LoadConfig(path);
    ASSERT_FALSE(loaded.Ok()) << c.name;
    const common::Error error = loaded.GetError();
    EXPECT_THAT(error.Text(), StartsWith(c.prefix)) << c.name;
    EXPECT_THAT(error.Text(), HasSubstr(c.detail)) << c.name;
    // Adding the prefix must wrap the original error rather than flatten it into text, so that
    // callers can still get at it.
    EXPECT_TRUE(error.Unwrap()) << c.name << ": the cause stays reachable";
  }
}

}  // namespace
}  // namespace zelvane::config
