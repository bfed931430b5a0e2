/*
 * Turns the command line into a CloudOptions and supplies the usage text. ParseCloudOptions reads
 * the arguments as option and value pairs, checks ports through ParsePort as they come, and tests
 * the rules that span several options only after the last pair, so the order of options does not
 * matter.
 */
#include "cloud_options.h"

#include <charconv>

namespace zelvane::devcloud {
namespace {

// `value` is wider than a port so that 70000 parses and then fails the range test instead of
// wrapping. "80x" fails because parsing stops before the end of the text, and an empty text or
// "-1" fails in from_chars itself.
common::Result<std::uint16_t> ParsePort(const std::string& option, const std::string& text) {
  unsigned value = 0;
  auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || next != text.data() + text.size() || value > 65535) {
    return common::MakeError(option + " needs a port number from 0 to 65535");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// The defaults are repeated here as plain text, so a change to CloudOptions or to the parser needs
// the same change here.
std::string CloudUsage() {
  return "Usage: zelvane-dev-cloud --organisations FILE --state-dir DIR [options]\n"
         "\n"
         "  --organisations FILE   the organisations served (tools/dev-cloud/README.md)\n"
         "  --state-dir DIR        certificates and the update key's public half are written here\n"
         "  --listen ADDR          IP address of the HTTPS endpoints (default 127.0.0.1)\n"
         "  --port N               HTTPS port (default 0: any free port)\n"
         "  --control-port N       control API port on 127.0.0.1 (default 0: any free port)\n"
         "  --cert PEM --key PEM   server certificate and key (default: a development CA and\n"
         "                         certificate made at start in DIR)\n"
         "  --signing-key PEM      Ed25519 key that signs updates (default: the development key)\n"
         "\n"
         "When both listeners are up it prints one line of environment settings for the UI.\n";
}

common::Result<CloudOptions> ParseCloudOptions(std::span<const std::string> args, std::string default_signing_key) {
  CloudOptions options;
  // Set before the loop, so a --signing-key on the command line overwrites it.
  options.signing_key = std::move(default_signing_key);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (i + 1 >= args.size()) return common::MakeError(option + " needs a value (see --help)");
    // The next argument is taken as the value whatever it looks like, and a repeated option keeps
    // its last value.
    const std::string& value = args[++i];
    if (option == "--organisations") options.organisations = value;
    else if (option == "--state-dir") options.state_dir = value;
    else if (option == "--listen") options.listen = value;
    else if (option == "--cert") options.cert = value;
    else if (option == "--key") options.key = value;
    else if (option == "--signing-key") options.signing_key = value;
    else if (option == "--port" || option == "--control-port") {
      auto port = ParsePort(option, value);
      if (!port) return port.GetError();
      (option == "--port" ? options.port : options.control_port) = *port;
    } else {
      return common::MakeError("unknown option " + option + " (see --help)");
    }
  }
  if (options.organisations.empty()) return common::MakeError("--organisations is required");
  if (options.state_dir.empty()) return common::MakeError("--state-dir is required");
  // Fails when exactly one of the two is empty.
  if (options.cert.empty() != options.key.empty()) return common::MakeError("--cert and --key go together");
  return options;
}

}  // namespace zelvane::devcloud
