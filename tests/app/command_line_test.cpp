/*
 * Checks how the service reads its command line and what it prints about itself. ParseOptions gets
 * the arguments without the program name in front and returns a result with two possible sides:
 * command_line when the process should go on, exit when it should stop with a code and a text. The
 * first two tests walk a table for one side each, and the last compares the usage text as a whole.
 */
#include "app/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/usage.h"

namespace zelvane::app {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

TEST(CommandLineTest, ReadsOptionsUpToTheFirstWord) {
  struct Case {
    std::vector<std::string> args;
    std::string config_path;
    std::vector<std::string> words;
  };
  // The first argument that is not an option ends the options: in {"start", "--config",
  // "late.yaml"} all three stay words and the path keeps its default. A bare "--" ends them too
  // but is dropped, while "-" is itself a word. "-config=" sets an empty path instead of the
  // default, and of two --config the later wins.
  const std::vector<Case> cases = {
      {{}, "config.yaml", {}},
      {{"--config", "a.yaml"}, "a.yaml", {}},
      {{"-config", "b.yaml", "status"}, "b.yaml", {"status"}},
      {{"--config=c.yaml", "install", "/etc/z.yaml"}, "c.yaml", {"install", "/etc/z.yaml"}},
      {{"-config=", "help"}, "", {"help"}},
      {{"start", "--config", "late.yaml"}, "config.yaml", {"start", "--config", "late.yaml"}},
      {{"--", "-h"}, "config.yaml", {"-h"}},
      {{"-", "x"}, "config.yaml", {"-", "x"}},
      {{"--config", "a", "--config", "b"}, "b", {}},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseOptions(c.args, "zelvane-service");
    // ASSERT, not EXPECT, since the next lines dereference command_line.
    ASSERT_TRUE(parsed.command_line) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.command_line->config_path, c.config_path) << ::testing::PrintToString(c.args);
    EXPECT_THAT(parsed.command_line->words, ElementsAreArray(c.words)) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLineTest, HelpAndBadOptionsEndTheProcess) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string first_line;
  };
  // Asking for help ends with 0 and a bad option with 2. Help is also found after an option that
  // took its value, and the messages name the flag with a single dash however it was typed.
  const std::vector<Case> cases = {
      {{"-h"}, 0, "Usage of zelvane-service:"},
      {{"--help"}, 0, "Usage of zelvane-service:"},
      {{"--config", "x", "-help"}, 0, "Usage of zelvane-service:"},
      {{"--verbose"}, 2, "flag provided but not defined: -verbose"},
      {{"--config"}, 2, "flag needs an argument: -config"},
      {{"---config", "x"}, 2, "bad flag syntax: ---config"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseOptions(c.args, "zelvane-service");
    ASSERT_TRUE(parsed.exit) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.exit->exit_code, c.exit_code) << ::testing::PrintToString(c.args);
    const std::string& text = parsed.exit->standard_error;
    // With no line break in the text, find gives npos and substr returns the whole of it.
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
    EXPECT_THAT(text, HasSubstr("Path to configuration file (default \"config.yaml\")"));
  }
}

TEST(UsageTest, NamesTheVersionTheProgramAndTheServiceCommands) {
  const std::string usage = UsageText("1.6.0-44abcd1-20250909160816", "./zelvane-service", "Service block\n");
  EXPECT_EQ(usage,
            "Zelvane Client WAN Service 1.6.0-44abcd1-20250909160816\n\n"
            "Usage:\n"
            "  ./zelvane-service [options]                    - Run as application\n"
            "  ./zelvane-service [service-command] [args]     - Service management\n\n"
            "Options:\n"
            "  --config <path>     Configuration file path (default: config.yaml)\n"
            "\n"
            "Service block\n");
}

}  // namespace
}  // namespace zelvane::app
