/*
 * Turns the argument list into either a CommandLine or a ParserExit, never both. One loop consumes
 * options from the front, and what it leaves is copied into words. Help and errors return from
 * inside the loop, with the text for the caller to print.
 */
#include "app/command_line.h"

#include <fmt/format.h>

namespace zelvane::app {
namespace {

std::string OptionHelp(std::string_view program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -config string\n"
      "    \tPath to configuration file (default \"config.yaml\")\n",
      program);
}

ParsedCommandLine Fail(std::string message, std::string_view program) {
  return ParsedCommandLine{std::nullopt, ParserExit{2, message + "\n" + OptionHelp(program)}};
}

}  // namespace

ParsedCommandLine ParseOptions(std::span<const std::string> args, std::string_view program) {
  CommandLine result;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a word, or "-" alone
    ++i;
    if (arg == "--") break;
    std::string_view name = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + arg, program);

    std::optional<std::string> value;
    // Only the first '=' splits, so -config=a=b gives the value "a=b". With -config= the value is
    // present but empty, and the next word is not consumed.
    if (auto equals = name.find('='); equals != std::string_view::npos) {
      value = std::string(name.substr(equals + 1));
      name = name.substr(0, equals);
    }
    if (name == "h" || name == "help") return ParsedCommandLine{std::nullopt, ParserExit{0, OptionHelp(program)}};
    if (name != "config") return Fail(fmt::format("flag provided but not defined: -{}", name), program);
    if (!value) {
      if (i >= args.size()) return Fail("flag needs an argument: -config", program);
      // Taken as it stands, even if it begins with a dash. When -config is repeated, the last one
      // wins.
      value = args[i++];
    }
    result.config_path = *value;
  }
  result.words.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return ParsedCommandLine{std::move(result), std::nullopt};
}

}  // namespace zelvane::app
