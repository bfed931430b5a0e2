/*
 * Writes entries through real loggers and checks the resulting lines: key order, level filtering,
 * the form of field values, stack traces and the text format. Most tests read the lines back from
 * a file in a temporary folder, and the last two cover outputs that can't be used. Key order and
 * repeated keys are checked on the raw line, because a parsed JSON object keeps neither. The level
 * is shared by the loggers, so creating another one affects those made before it.
 */
#include "common/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "common/detailed_error.h"
#include "support/test_support.h"

namespace zelvane::common {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zelvane::testing::ReadLines;
using zelvane::testing::TempDir;
using zelvane::testing::TopLevelKeys;

// A logger writing JSON lines to a file in a temporary folder.
struct FileLogger {
  // Declared before log so that it is destroyed after it, since members go in reverse order.
  TempDir dir;
  LoggerPtr log;

  explicit FileLogger(const std::string& level = "debug", const std::string& format = "json") {
    LoggerConfig config;
    config.level = level;
    config.format = format;
    // The logs folder does not exist yet; creating the logger has to make it.
    config.outputs = {LogOutput{.type = "file", .path = (dir / "logs/test.log").string()}};
    config.enable_caller = true;
    config.stacktrace_level = "ERROR";
    auto created = Logger::New(config);
    // An EXPECT, because the ASSERT macros return from the function and can't be used in a
    // constructor.
    EXPECT_TRUE(created.Ok()) << created.GetError().Text();
    log = *created;
  }
  std::vector<std::string> Lines() const { return ReadLines(dir / "logs/test.log"); }
  // Repeated keys collapse into one when parsed, so tests that care about them use Lines instead.
  // An index past the last line throws.
  nlohmann::json Entry(std::size_t index) const { return nlohmann::json::parse(Lines().at(index)); }
};

TEST(LoggerTest, EntryKeysComeInTheFixedOrder) {
  FileLogger file;
  const auto narrowed = file.log->WithModule("connection")->WithModule("connection-manager");
  // The Info call must stay on the very next line, because its line number is computed here and
  // compared with the logged caller.
  const int line = __LINE__ + 1;
  narrowed->Info("Session opened", String("server", "gw1"), Int("port", 443));

  const std::string text = file.Lines().at(0);
  EXPECT_THAT(TopLevelKeys(text),
              ElementsAre("level", "timestamp", "caller", "message", "pid", "module", "module", "server", "port"));
  // A second WithModule adds another module key and does not replace the first, so both must
  // appear, outer one first.
  EXPECT_THAT(text, HasSubstr(R"("module":"connection","module":"connection-manager")"));
  const auto entry = nlohmann::json::parse(text);
  EXPECT_EQ(entry["level"], "INFO");
  EXPECT_EQ(entry["caller"], "common/logger_test.cpp:" + std::to_string(line));
  EXPECT_EQ(entry["message"], "Session opened");
  EXPECT_TRUE(entry["pid"].is_number_integer());
  // Accepts both a Z and a numeric offset, so the test does not depend on the machine's time zone.
  EXPECT_TRUE(std::regex_match(entry["timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4}))")))
      << entry["timestamp"];
}

TEST(LoggerTest, NarrowingLeavesTheParentUnchanged) {
  FileLogger file;
  const auto parent = file.log->WithModule("http");
  const auto child = parent->WithModule("websocket");
  parent->Info("parent");
  child->Info("child");
  // The count would be 7 if narrowing the child had also changed the parent.
  EXPECT_EQ(TopLevelKeys(file.Lines().at(0)).size(), 6u);  // level..pid + one module
  EXPECT_EQ(TopLevelKeys(file.Lines().at(1)).size(), 7u);
}

TEST(LoggerTest, LevelNamesParseCaseInsensitivelyWithInfoAsFallback) {
  // Only the short form "warn" is known: "warning" falls back to Info, as do the empty text and
  // other unknown names.
  const std::vector<std::pair<std::string, Level>> cases = {
      {"debug", Level::Debug}, {"Debug", Level::Debug}, {"DEBUG", Level::Debug}, {"info", Level::Info},
      {"warn", Level::Warn},   {"warning", Level::Info}, {"", Level::Info},       {"error", Level::Error},
      {"fatal", Level::Fatal}, {"verbose", Level::Info},
  };
  for (const auto& [name, level] : cases) EXPECT_EQ(ParseLevel(name), level) << "level text '" << name << "'";
}

TEST(LoggerTest, UnderFatalOnlyFatalEntriesAreWritten) {
  FileLogger file("fatal");
  file.log->Debug("d");
  file.log->Info("i");
  file.log->Warn("w");
  file.log->Error("e");
  file.log->Fatal("f");
  ASSERT_EQ(file.Lines().size(), 1u);
  EXPECT_EQ(file.Entry(0)["level"], "FATAL");
}

TEST(LoggerTest, ALaterNewChangesTheLevelOfEarlierLoggers) {
  FileLogger earlier("DEBUG");
  earlier.log->Info("written");
  // Creating this logger is the step under test: its ERROR level replaces DEBUG for the earlier
  // logger too, though each keeps its own file.
  FileLogger later("ERROR");
  earlier.log->Info("silenced");
  earlier.log->Error("still written");
  const auto lines = earlier.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], HasSubstr("still written"));
}

struct Peer {
  std::string host;
  int port;
  NLOHMANN_DEFINE_TYPE_INTRUSIVE(Peer, host, port)
};

TEST(LoggerTest, FieldValuesAreWrittenByKind) {
  FileLogger file;
  // The Field named "cause" is still written under "error", because an error value takes that key
  // whatever its name. The bad string is built in two parts, as a hex escape would otherwise take
  // in the "b" after it.
  file.log->Info("fields", String("error", "plain text"), Field{"cause", MakeError("boom")},
                 Any("elapsed", std::chrono::milliseconds(1500)), Any("ratio", 0.25), Any("up", true),
                 Any("bytes", std::uint64_t{18446744073709551615ULL}), Any("peer", Peer{"203.0.113.1", 443}),
                 Any("nothing", nullptr), String("bad_utf8", std::string("a\xff") + "b\n"));
  const std::string text = file.Lines().at(0);
  EXPECT_THAT(TopLevelKeys(text), ElementsAre("level", "timestamp", "caller", "message", "pid", "error", "error",
                                              "elapsed", "ratio", "up", "bytes", "peer", "nothing", "bad_utf8"));
  EXPECT_THAT(text, HasSubstr(R"("error":"plain text","error":"boom")"));
  // 1500 ms is written as the text "1.5s", and the largest 64-bit value keeps all its digits
  // instead of being rounded through a double.
  EXPECT_THAT(text, HasSubstr(R"("elapsed":"1.5s","ratio":0.25,"up":true,"bytes":18446744073709551615)"));
  EXPECT_THAT(text, HasSubstr(R"("peer":{"host":"203.0.113.1","port":443},"nothing":null)"));
  // The byte 0xff is not valid UTF-8, so it becomes the replacement character and the line stays
  // parseable.
  EXPECT_THAT(text, HasSubstr(R"("bad_utf8":"a\ufffdb\n")"));
}

TEST(LoggerTest, DetailedErrorFieldsCarryTheirFullText) {
  FileLogger file;
  file.log->Warn("failed", Field{"reason", NewWithCode(ErrorCode::TunnelDeviceError, "no TUN device available")});
  EXPECT_EQ(file.Entry(0)["error"], "[ERROR] [3003] no TUN device available");
}

TEST(LoggerTest, StackTracesStartAtTheStacktraceLevel) {
  FileLogger file;
  file.log->Warn("warning");
  file.log->Error("failure");
  EXPECT_FALSE(file.Entry(0).contains("stacktrace"));
  const std::string text = file.Lines().at(1);
  // The trace comes after everything else, so the earlier keys keep their places.
  EXPECT_EQ(TopLevelKeys(text).back(), "stacktrace");
  EXPECT_THAT(nlohmann::json::parse(text)["stacktrace"].get<std::string>(), HasSubstr("common_tests+0x"));
}

TEST(LoggerTest, TextFormatSeparatesWithTabsAndEndsWithTheFields) {
  FileLogger file("info", "text");
  file.log->WithModule("tun")->Info("Adapter up", String("name", "ZelvaneTun"));
  const std::string line = file.Lines().at(0);
  // The message and the fields are separated by a tab, and pid and module move into the JSON
  // object at the end.
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\S+\tINFO\tcommon/logger_test\.cpp:\d+\tAdapter up\t\{"pid":\d+,"module":"tun","name":"ZelvaneTun"\})")))
      << line;
}

TEST(LoggerTest, WithoutUsableOutputsItWarnsAndFallsBackToStandardOutput) {
  LoggerConfig config;
  config.level = "info";
  // Neither output is usable: the first has no path and the second has an unsupported type. Both
  // are passed over without making New fail.
  config.outputs = {LogOutput{.type = "file", .path = ""}, LogOutput{.type = "syslog"}};
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // Both captures have to be running by now, since the warning is written during this call.
  auto created = Logger::New(config);
  ASSERT_TRUE(created.Ok());
  (*created)->Info("to stdout");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: no valid outputs specified, falling back to stdout\n");
  EXPECT_THAT(out, HasSubstr(R"("message":"to stdout")"));
}

TEST(LoggerTest, AnUncreatableLogDirectoryFailsNew) {
  TempDir dir;
  zelvane::testing::WriteFile(dir / "occupied", "a file, not a folder");
  LoggerConfig config;
  // The parent "occupied" is a plain file, so no folder can be created below it.
  config.outputs = {LogOutput{.type = "file", .path = (dir / "occupied/sub/backend.log").string()}};
  auto created = Logger::New(config);
  ASSERT_FALSE(created.Ok());
  EXPECT_THAT(created.GetError().Text(), ::testing::StartsWith("failed to create output directory: "));
}

}  // namespace
}  // namespace zelvane::common
