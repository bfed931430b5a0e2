#pragma once

#include <cstdint>
#include <string>

namespace zelvane::protocol {

// Dotted decimal of 4 address bytes.
std::string FormatIPv4(const std::uint8_t* bytes);
// The standard text of 16 address bytes: lower-case groups without leading zeros, "::" for the
// first longest run of two or more zero groups; an IPv4-mapped address (::ffff:a.b.c.d) is written
// as its dotted IPv4 address.
std::string FormatIPv6(const std::uint8_t* bytes);

}  // namespace zelvane::protocol
