#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"

namespace zelvane::gateway {

// The accounts the gateway accepts. File format: one "name:password" per line; the password is
// everything after the first colon. Blank lines and lines starting with '#' are ignored.
class UserTable {
 public:
  // Adds or replaces one account from "name:password". Fails for a line without a colon or with an
  // empty name.
  common::Error Add(std::string_view entry);
  common::Error LoadFile(const std::string& path);

  // The password of `name`, if the account exists.
  std::optional<std::string> PasswordOf(std::string_view name) const;
  // True when `protected_password` (what OPEN carries: the first 16 bytes, zero fill removed)
  // matches the account's password. Compares in constant time.
  bool Matches(std::string_view name, std::string_view carried_password) const;
  std::size_t Size() const { return accounts_.size(); }

 private:
  std::unordered_map<std::string, std::string> accounts_;
};

}  // namespace zelvane::gateway
