// The strict check of Base64 text, the same whichever library decodes it.

#include "protocol/crypto.h"

namespace zelvane::protocol {
namespace {

bool IsBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

common::Result<ByteBuffer> Base64Decode(std::string_view text) {
  // The reported offset is the text's length: five characters give "input byte 5".
  if (text.size() % 4 != 0) return common::MakeError("illegal base64 data at input byte " + std::to_string(text.size()));
  std::size_t padding = 0;
  // Non-empty text has at least four characters here, so size() - 2 is in range. "Q===" counts two
  // padding characters, and the loop then rejects the '=' at byte 1.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!IsBase64Character(text[i])) return common::MakeError("illegal base64 data at input byte " + std::to_string(i));
  }
  if (text.empty()) return ByteBuffer();
  return detail::DecodeCheckedBase64(text);
}

}  // namespace zelvane::protocol
