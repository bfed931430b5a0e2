#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.h"

namespace zelvane::gateway {

// Commands of the control channel, one per line:
//   silent on|off        stop answering and sending anything (or resume)
//   drop <percent>       drop that share of received datagrams (0-100)
//   delay <ms>           hold every outgoing datagram that long (0 = off)
//   wrong-sid            send each session a signed ECHOREQ with a SID that is not its own
//   bad-signature        send each session an ECHOREQ with a broken signature
//   garbage <count>      send each session that many malformed datagrams (noise, cut packets)
//   close                send CLOSE to every session and forget them
//   refuse <code> [text] refuse the next OPEN with that code byte and reason text
//   status               report sessions and faults
//   reset                clear every fault
namespace command {
struct Silent { bool on; };
struct Drop { int percent; };
struct Delay { int milliseconds; };
struct WrongSid {};
struct BadSignature {};
struct Garbage { int count; };
struct CloseAll {};
struct RefuseNext { std::uint8_t code; std::string text; };
struct Status {};
struct Reset {};
}  // namespace command

using FaultCommand = std::variant<command::Silent, command::Drop, command::Delay, command::WrongSid,
                                  command::BadSignature, command::Garbage, command::CloseAll,
                                  command::RefuseNext, command::Status, command::Reset>;

common::Result<FaultCommand> ParseFaultCommand(std::string_view line);

}  // namespace zelvane::gateway
