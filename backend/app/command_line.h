#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane::app {

// The options of the command line and the words after them.
struct CommandLine {
  std::string config_path = "config.yaml";
  // The first word that is not an option (the command) and everything after it.
  std::vector<std::string> words;
};

// The parser wants the process to end now (its own help, or a bad option).
struct ParserExit {
  int exit_code = 0;
  std::string standard_error;
};

struct ParsedCommandLine {
  std::optional<CommandLine> command_line;  // set unless `exit` is
  std::optional<ParserExit> exit;
};

// Reads options up to the first word that is not one. `--config`, `-config`, with the value as the
// next word or after "="; "--" ends the options. -h/--help give the option help (exit 0), an unknown
// or incomplete option an error and the option help (exit 2). `args` excludes the program path.
ParsedCommandLine ParseOptions(std::span<const std::string> args, std::string_view program);

}  // namespace zelvane::app
