#pragma once

// Accounts as Windows names them: SIDs of process tokens and files, as text.

#include <windows.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/user_id.h"

namespace zelvane::platform::windows {

// "S-1-5-21-...", or empty when the SID cannot be converted.
common::UserId SidText(PSID sid);

// A SID held by value.
struct SidBuffer {
  std::array<std::byte, SECURITY_MAX_SID_SIZE> bytes{};
  PSID get() { return bytes.data(); }
};
std::optional<SidBuffer> WellKnownSid(WELL_KNOWN_SID_TYPE type);
// The SID of a group of this computer (never one of a domain) by name; none when there is none.
std::optional<SidBuffer> LocalGroupSid(const std::string& name);
// "DOMAIN\\name" of an account given as SID text; empty when it cannot be told.
std::string AccountName(const common::UserId& sid);

// The access token of a process, opened for reading.
class ProcessToken {
 public:
  // Fails with the system's text when the process or its token cannot be opened (it ended, or it
  // is protected from us).
  static common::Result<ProcessToken> Open(DWORD process_id);
  static common::Result<ProcessToken> OfProcess(HANDLE process);
  ProcessToken(ProcessToken&& other) noexcept : token_(std::exchange(other.token_, nullptr)) {}
  ProcessToken& operator=(ProcessToken&&) = delete;
  ~ProcessToken();

  // The account the process runs as; none when the token cannot be read.
  std::optional<common::UserId> User() const;
  // Whether the token holds `group` enabled (a deny-only entry, as an administrator's filtered
  // token has for Administrators, does not count).
  bool HasEnabledGroup(PSID group) const;

 private:
  explicit ProcessToken(HANDLE token) : token_(token) {}
  HANDLE token_;
};

}  // namespace zelvane::platform::windows
