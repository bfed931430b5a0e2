/*
 * Reads the command line as pairs of an option and its value and stores each value in a
 * GatewayOptions. The number and address helpers don't stop the parse themselves: they set an
 * error local to the current pair, which is tested once the pair has been handled, so the first
 * bad pair ends the parse. The pool text is kept aside and parsed after the loop, followed by the
 * settings that depend on several options or on none being given.
 */
#include "gateway_options.h"

#include <charconv>
#include <sstream>

namespace zelvane::gateway {
namespace {

// Both bounds are inclusive. from_chars skips no spaces and takes no plus sign, and the whole text
// must be used up: for "14x" it stops at the x, so `next` is short of the end and the text is
// refused. Empty text and numbers too large for an int come back as an error code.
common::Result<int> ParseNumber(const std::string& option, const std::string& text, int low, int high) {
  int value = 0;
  auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || next != text.data() + text.size() || value < low || value > high) {
    return common::MakeError(option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

}  // namespace

// The defaults in this text are written by hand, so a change to GatewayOptions or to the default
// pool below has to be repeated here.
std::string GatewayUsage() {
  return "Usage: zelvane-gateway [options]\n"
         "       zelvane-gateway control <socket> <command...>\n"
         "\n"
         "  --listen ADDR:PORT        UDP address to serve (default 0.0.0.0:4433)\n"
         "  --user NAME:PASS          an account (repeatable)\n"
         "  --users FILE              accounts, one NAME:PASS per line\n"
         "  --pool CIDR               tunnel addresses (default 198.18.0.0/24; the first is the gateway's)\n"
         "  --tun NAME                carry traffic through this TUN device (created if missing)\n"
         "  --dns IP, --dns2 IP       DNS servers announced to clients\n"
         "  --mtu N                   MTU announced to clients (default 1400)\n"
         "  --omit LIST               OPENACK attributes not to send: mtu,netmask,gateway,dns,encrypt\n"
         "  --probe-delay-ms N        answer delay for the latency probe (default 2)\n"
         "  --echo-interval-ms N      keep-alive requests to each client (default 3000)\n"
         "  --session-timeout-ms N    end sessions silent this long (default 60000)\n"
         "  --frag-above N            send IP packets larger than N bytes as two fragments (default off)\n"
         "  --unknown-user-code N     refusal code for an unknown user (default 1)\n"
         "  --bad-password-code N     refusal code for a wrong password (default 2)\n"
         "  --refusal-text TEXT       reason text sent with those refusals (default none)\n"
         "  --threads N               threads carrying traffic, each with its own socket and TUN\n"
         "                            queue; a session stays with one (default 1)\n"
         "  --control PATH            Unix socket for control and fault commands\n"
         "  --log FILE                JSON log file (default standard output)\n"
         "  --log-level LEVEL         debug, info, warn, error (default info)\n";
}

common::Result<GatewayOptions> ParseGatewayOptions(std::span<const std::string> args) {
  GatewayOptions options;
  // The default goes through the same AddressPool::Parse as a given pool. With several --pool
  // options the last one counts.
  std::string pool = "198.18.0.0/24";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Every option here takes a value, and this keeps the pairs in step. It runs before the name
    // is looked at, so an unknown option in last place is reported as lacking a value.
    if (i + 1 >= args.size()) return common::MakeError(option + " needs a value (see --help)");
    const std::string& value = args[++i];
    common::Error error;
    // On failure this returns 0, which is still stored in the option's setting. That does no harm
    // because the error test at the end of the pair returns before the options can be used.
    const auto number = [&](int low, int high) {
      auto parsed = ParseNumber(option, value, low, high);
      if (!parsed) error = parsed.GetError();
      return parsed.Ok() ? *parsed : 0;
    };
    const auto address = [&]() -> std::optional<std::uint32_t> {
      auto parsed = ParseAddress(value);
      if (!parsed) error = common::MakeError(option + " needs an IPv4 address");
      return parsed;
    };
    if (option == "--listen") options.listen = value;
    else if (option == "--user") error = options.users.Add(value);
    else if (option == "--users") error = options.users.LoadFile(value);
    else if (option == "--pool") pool = value;
    else if (option == "--tun") options.tun = value;
    else if (option == "--dns") options.settings.dns = address();
    else if (option == "--dns2") options.settings.dns2 = address();
    else if (option == "--mtu") options.settings.mtu = number(576, 9000);
    else if (option == "--probe-delay-ms") options.settings.probe_delay = std::chrono::milliseconds(number(0, 60000));
    else if (option == "--echo-interval-ms") options.settings.echo_interval = std::chrono::milliseconds(number(10, 3600000));
    else if (option == "--session-timeout-ms") options.settings.session_timeout = std::chrono::milliseconds(number(10, 86400000));
    else if (option == "--frag-above") options.settings.fragment_above = static_cast<std::size_t>(number(0, 2047));
    else if (option == "--unknown-user-code") options.settings.unknown_user_code = static_cast<std::uint8_t>(number(0, 255));
    else if (option == "--bad-password-code") options.settings.bad_password_code = static_cast<std::uint8_t>(number(0, 255));
    else if (option == "--refusal-text") options.settings.refusal_text = value;
    else if (option == "--threads") options.threads = number(1, 16);
    else if (option == "--control") options.control = value;
    else if (option == "--log") options.log_file = value;
    else if (option == "--log-level") options.log_level = value;
    else if (option == "--omit") {
      // An empty name is refused, so "mtu,,dns" fails, while "mtu," passes because getline finds
      // nothing after the last comma. A repeated --omit adds to the names already given.
      std::istringstream list(value);
      for (std::string name; std::getline(list, name, ',');) {
        if (name != "mtu" && name != "netmask" && name != "gateway" && name != "dns" && name != "encrypt") {
          return common::MakeError("--omit knows mtu, netmask, gateway, dns and encrypt, not " + name);
        }
        options.settings.omit.insert(name);
      }
    } else {
      return common::MakeError("unknown option " + option + " (see --help)");
    }
    if (error) return error;
  }
  auto parsed_pool = AddressPool::Parse(pool);
  if (!parsed_pool) return parsed_pool.GetError();
  options.settings.pool = std::move(*parsed_pool);
  // The thread count is also the number of UDP sockets, so the engine's spread of session IDs has
  // to equal it for a session to stay with one thread. The range 1 to 16 checked above fits the
  // narrower type.
  options.settings.sid_spread = static_cast<std::uint16_t>(options.threads);
  if (options.users.Size() == 0) return common::MakeError("no accounts: give --user NAME:PASS or --users FILE");
  return options;
}

}  // namespace zelvane::gateway
