#pragma once

// The secure entry's protection on Windows: the value's UTF-8 bytes protected with the data
// protection API for the current user account (CryptProtectData, no extra entropy, never a prompt)
// and kept as the standard Base64 text of the protected bytes. Only the same user account opens
// it again; under another account, or when the text or the bytes were damaged, unprotecting
// fails, and the caller treats the entry as missing.
//
// Errors name the cause (the system's text), never the value.

#include <string>
#include <string_view>

#include "common/error.h"

namespace zelvane::client::windows {

// The stored text (Base64) of `value` protected for the current user.
common::Result<std::string> ProtectForCurrentUser(std::string_view value);
// The value that ProtectForCurrentUser stored as `stored`; fails when `stored` is not Base64 or
// the system refuses to unprotect it (another user's, damaged).
common::Result<std::string> UnprotectForCurrentUser(std::string_view stored);

}  // namespace zelvane::client::windows
