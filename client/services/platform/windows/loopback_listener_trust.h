#pragma once

// Whether the process that would take a connection to 127.0.0.1:<port> is the installed backend.
// Any local user may listen on a free port, so the UI asks the system's TCP table which processes
// own the LISTEN sockets there (IPv4 on 127.0.0.1 or 0.0.0.0; IPv6 on :: or a v4-mapped loopback
// or wildcard address, counted whether or not the socket is IPv6-only, which the table does not
// say), and trusts the port only when each owner runs the expected image and is elevated.
// Synchronous and quick (two table reads and one process open per listener); any thread.
//
// For the UI's ListenerOwner: Backend → System, Other → OtherUser (its process id and `reason`
// say who), NoListener → NoListener, Unknown → Unknown with `reason` as the error.

#include <windows.h>

#include <cstdint>
#include <string>

namespace zelvane::client::windows {

struct LoopbackListenerTrust {
  enum class Verdict {
    Backend,     // every such listener is the expected image, elevated
    Other,       // one is another program, or the expected one unelevated: `process_id`, `reason`
    NoListener,  // nothing listens there
    Unknown,     // a table or a listener's process could not be read: `reason`
  };

  Verdict verdict = Verdict::Unknown;
  DWORD process_id = 0;
  std::string image;   // the listener's program when it could be read
  std::string reason;  // why not Backend

  // `expected_image`: the installed backend's absolute path, compared without regard to case.
  static LoopbackListenerTrust Check(std::uint16_t port, const std::string& expected_image);
  // The same judgement of one process (its image and its token), without the table: Backend,
  // Other or Unknown.
  static LoopbackListenerTrust OfProcess(DWORD process_id, const std::string& expected_image);
};

}  // namespace zelvane::client::windows
