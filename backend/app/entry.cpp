/*
 * Decides what one launch of the program does and turns the outcome into an exit code. RunEntry
 * moves to the executable's directory and parses the arguments. A word on the command line leads
 * to the usage text or one service command; no words lead to the long run, through RunService
 * under the service manager and directly otherwise. Both long runs pass the unparsed arguments to
 * realMain, which parses them again for itself.
 */
#include "app/entry.h"

#include <cstdio>
#include <filesystem>

#include "app/command_line.h"
#include "app/service_runtime.h"
#include "app/usage.h"
#include "common/version.h"
#include "platform/process.h"

namespace zelvane::app {
namespace {

// Relative paths (config.yaml, logs/) then resolve beside the executable.
common::Error setWorkingDirectoryToExecutable() {
  auto executable = platform::ExecutablePath();
  if (!executable) return common::WrapError("failed to get executable path", executable.GetError());
  const std::filesystem::path directory = executable->parent_path();
  std::error_code ec;
  // The error_code overload reports a failure without throwing, so it can be returned as an Error.
  std::filesystem::current_path(directory, ec);
  if (ec) {
    return common::WrapError("failed to change to executable directory " + directory.string(),
                             common::MakeError(ec.message()));
  }
  return common::Error();
}

void printUsage(std::string_view program, const platform::ServiceControl& service) {
  std::fputs(UsageText(common::VersionText(), program, service.ServiceUsage()).c_str(), stdout);
}

common::Error handleServiceCommand(const CommandLine& command_line, platform::ServiceControl& service) {
  const std::string& command = command_line.words.front();
  // Needs at least one word, which RunEntry checks before calling.
  std::vector<std::string> args(command_line.words.begin() + 1, command_line.words.end());
  if (command == "install") {
    auto executable = platform::ExecutablePath();
    if (!executable) return common::WrapError("failed to get executable path", executable.GetError());
    // A word after install wins over the option: "-config a.yaml install b.yaml" registers b.yaml,
    // and without that last word a.yaml. With neither, the default config.yaml is used.
    const std::string config_path = args.empty() ? command_line.config_path : args.front();
    args = {executable->string(), config_path};
  }
  return service.HandleServiceCommand(command, args);
}

bool IsServiceCommand(const std::string& word) {
  return word == "install" || word == "uninstall" || word == "remove" || word == "start" || word == "stop" ||
         word == "status";
}

}  // namespace

int RunEntry(std::span<const std::string> argv, platform::ServiceControl& service) {
  const std::string program = argv.empty() ? "zelvane-service" : argv.front();
  const auto args = argv.empty() ? argv : argv.subspan(1);

  // A failure here is reported but does not end the launch, as an absolute configuration path
  // still works from the old directory.
  if (common::Error error = setWorkingDirectoryToExecutable()) {
    std::fprintf(stderr, "Failed to set working directory: %s\n", error.Text().c_str());
  }

  const ParsedCommandLine parsed = ParseOptions(args, program);
  if (parsed.exit) {
    std::fputs(parsed.exit->standard_error.c_str(), stderr);
    return parsed.exit->exit_code;
  }
  const CommandLine& command_line = *parsed.command_line;

  if (!command_line.words.empty()) {
    const std::string& command = command_line.words.front();
    // The two dashed forms get this far only after "--", because ParseOptions otherwise answers
    // them itself.
    if (command == "help" || command == "-h" || command == "--help") {
      printUsage(program, service);
      return 0;
    }
    if (!IsServiceCommand(command)) {
      std::fprintf(stderr, "Unknown command: %s\n", command.c_str());
      printUsage(program, service);
      return 1;
    }
    if (common::Error error = handleServiceCommand(command_line, service)) {
      std::fprintf(stderr, "Service command failed: %s\n", error.Text().c_str());
      return 1;
    }
    return 0;
  }

  if (service.IsRunningAsService()) {
    // The token carries the service manager's stop request into realMain. args is a view into
    // argv, whose strings must live until RunService returns.
    auto main = [args](std::stop_token stop) { return realMain(std::move(stop), args); };
    if (common::Error error = service.RunService(main)) {
      std::fprintf(stderr, "Service run failed: %s\n", error.Text().c_str());
      return 1;
    }
    return 0;
  }
  // A default stop_token never requests a stop, so a plain run relies on the signals realMain
  // subscribes to.
  if (common::Error error = realMain(std::stop_token(), args)) {
    std::fprintf(stderr, "Application failed: %s\n", error.Text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace zelvane::app
