/*
 * Turns one line of the control channel into a typed command, or into an error that tells the
 * right usage. The first word picks the command, and numbers are range-checked here, so code that
 * receives a command from this parser can rely on the documented limits.
 */
#include "fault_commands.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <vector>

namespace zelvane::gateway {
namespace {

// Both bounds are inclusive. The whole word must be a number, so "5x", an empty text and an
// overflowing value give nullopt.
std::optional<int> ParseInt(const std::string& text, int low, int high) {
  int value = 0;
  auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || next != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

common::Result<FaultCommand> ParseFaultCommand(std::string_view line) {
  std::istringstream stream{std::string(line)};
  std::vector<std::string> words;
  // Splitting at whitespace also removes a trailing carriage return or newline from the last word.
  for (std::string word; stream >> word;) words.push_back(word);
  if (words.empty()) return common::MakeError("empty command");
  const std::string& name = words[0];
  // Exactly one argument is accepted: "drop 10 20" gets the usage error, just as "drop 101" does.
  const auto argument = [&](int low, int high) -> std::optional<int> {
    return words.size() == 2 ? ParseInt(words[1], low, high) : std::nullopt;
  };

  if (name == "silent") {
    if (words.size() == 2 && (words[1] == "on" || words[1] == "off")) return FaultCommand(command::Silent{words[1] == "on"});
    return common::MakeError("usage: silent on|off");
  }
  if (name == "drop") {
    if (auto percent = argument(0, 100)) return FaultCommand(command::Drop{*percent});
    return common::MakeError("usage: drop <percent 0-100>");
  }
  if (name == "delay") {
    if (auto ms = argument(0, 60'000)) return FaultCommand(command::Delay{*ms});
    return common::MakeError("usage: delay <milliseconds 0-60000>");
  }
  if (name == "garbage") {
    if (auto count = argument(1, 100'000)) return FaultCommand(command::Garbage{*count});
    return common::MakeError("usage: garbage <count 1-100000>");
  }
  if (name == "refuse") {
    // More than two words are allowed here, as the rest is free text.
    std::optional<int> code = words.size() >= 2 ? ParseInt(words[1], 0, 255) : std::nullopt;
    if (!code) return common::MakeError("usage: refuse <code 0-255> [reason text]");
    // The reason text is the rest of the line as written, inner spacing kept.
    std::string_view rest = line.substr(line.find(words[1]) + words[1].size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
    // The range check above makes the cast lossless. "refuse 7 pool  full" yields code 7 and the
    // text "pool  full".
    return FaultCommand(command::RefuseNext{static_cast<std::uint8_t>(*code), std::string(rest)});
  }
  const bool bare = name == "wrong-sid" || name == "bad-signature" || name == "close" || name == "status" ||
                    name == "reset";
  // Unknown names are reported before surplus arguments, so "foo 1" is an unknown command while
  // "status 1" takes no argument.
  if (!bare) return common::MakeError("unknown command: " + name);
  if (words.size() != 1) return common::MakeError(name + " takes no argument");
  if (name == "wrong-sid") return FaultCommand(command::WrongSid{});
  if (name == "bad-signature") return FaultCommand(command::BadSignature{});
  if (name == "close") return FaultCommand(command::CloseAll{});
  if (name == "status") return FaultCommand(command::Status{});
  // Only "reset" is left of the names admitted above.
  return FaultCommand(command::Reset{});
}

}  // namespace zelvane::gateway
