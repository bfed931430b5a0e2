/*
 * Keeps account names and passwords in memory and checks carried passwords against them. File
 * loading feeds its lines through the same parser as single entries, so both follow one set of
 * rules.
 */
#include "user_table.h"

#include <openssl/crypto.h>

#include <fstream>

namespace zelvane::gateway {

common::Error UserTable::Add(std::string_view entry) {
  const auto colon = entry.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return common::MakeError("user entry must be name:password");
  }
  // Splitting at the first colon turns "a:b:c" into name "a" and password "b:c"; "a:" stores an
  // empty password.
  accounts_[std::string(entry.substr(0, colon))] = std::string(entry.substr(colon + 1));
  return common::Error();
}

common::Error UserTable::LoadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return common::MakeError("cannot open user file " + path);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // getline keeps the '\r' of a CRLF ending, which would otherwise become part of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (common::Error error = Add(line)) {
      // Loading stops here, but accounts from earlier lines stay in the table.
      return common::WrapError(path + ":" + std::to_string(number), error);
    }
  }
  return common::Error();
}

std::optional<std::string> UserTable::PasswordOf(std::string_view name) const {
  auto found = accounts_.find(std::string(name));
  if (found == accounts_.end()) return std::nullopt;
  return found->second;
}

bool UserTable::Matches(std::string_view name, std::string_view carried_password) const {
  auto password = PasswordOf(name);
  if (!password) return false;
  // Only the first 16 bytes travel in OPEN.
  const std::string_view expected = std::string_view(*password).substr(0, 16);
  // The size test must come first, since CRYPTO_memcmp reads expected.size() bytes from both
  // buffers.
  return expected.size() == carried_password.size() &&
         CRYPTO_memcmp(expected.data(), carried_password.data(), expected.size()) == 0;
}

}  // namespace zelvane::gateway
