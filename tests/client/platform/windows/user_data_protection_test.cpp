/*
 * Sends values through ProtectForCurrentUser and UnprotectForCurrentUser, both as the user the
 * test runs as, so no set-up is shared between the tests. The first test follows a value out and
 * back: the stored text must be Base64, must differ from the plain encoding of the value, and must
 * open to the same bytes. The second protects one value, derives broken texts from it and checks
 * that each gives an error, told apart by whether the Base64 step or the unprotect step refused
 * it.
 */
#include "services/platform/windows/user_data_protection.h"

#include <gtest/gtest.h>

#include "protocol/crypto.h"

namespace zelvane::client::windows {
namespace {

TEST(UserDataProtectionTest, OpensWhatItProtected) {
  // The NUL case passes its length of 8, since a std::string built from the literal alone would
  // stop at "with".
  const std::string values[] = {
      "",
      "bXlQYXNzd29yZA==",
      "p\xc3\xa4ssw\xc3\xb6rt \xe5\xaf\x86\xe7\xa0\x81",
      std::string("with\0nul", 8),
      std::string(4096, 'x'),
  };
  for (const std::string& value : values) {
    // The sizes 0, 16, 17, 8 and 4096 all differ, so the size alone tells which value failed.
    SCOPED_TRACE(value.size());
    const common::Result<std::string> stored = ProtectForCurrentUser(value);
    ASSERT_TRUE(stored) << stored.GetError().Text();
    // Standard Base64 of the protected bytes, not of the value itself.
    const common::Result<protocol::ByteBuffer> blob = protocol::Base64Decode(*stored);
    ASSERT_TRUE(blob) << blob.GetError().Text();
    // The round trip alone would also succeed if the value were merely encoded, so this comparison
    // demands that something more was done to it.
    EXPECT_NE(*stored, protocol::Base64Encode(protocol::ByteView(
                           reinterpret_cast<const std::uint8_t*>(value.data()), value.size())));
    const common::Result<std::string> opened = UnprotectForCurrentUser(*stored);
    ASSERT_TRUE(opened) << opened.GetError().Text();
    EXPECT_EQ(*opened, value);
  }
}

// The stored text of a value, changed as a damaged file or a hand edit would change it.
TEST(UserDataProtectionTest, DamagedEntriesDoNotOpen) {
  const common::Result<std::string> stored = ProtectForCurrentUser("c2VjcmV0");
  ASSERT_TRUE(stored);
  protocol::ByteBuffer blob = *protocol::Base64Decode(*stored);
  // The slices below need this: they reach 8 bytes back from the end, drop the last 4 and keep the
  // first 20.
  ASSERT_GT(blob.size(), 32u);

  protocol::ByteBuffer flipped_end = blob;
  flipped_end[flipped_end.size() - 8] ^= 0x01;
  const protocol::ByteBuffer truncated(blob.begin(), blob.end() - 4);
  const protocol::ByteBuffer header_only(blob.begin(), blob.begin() + 20);

  struct Case {
    const char* name;
    std::string stored;
    const char* error_start;
  };
  // The first two texts stop at the Base64 step. The others are valid Base64, the empty one
  // included, so they get as far as the unprotect step and carry its message.
  const Case cases[] = {
      {"not Base64", "c2VjcmV0 not base64!", "the secure entry is not Base64"},
      {"Base64 with a line break", stored->substr(0, 8) + "\n" + stored->substr(8), "the secure entry is not Base64"},
      {"empty", "", "cannot unprotect the secure entry"},
      {"a byte flipped near the end", protocol::Base64Encode(flipped_end), "cannot unprotect the secure entry"},
      {"cut short", protocol::Base64Encode(truncated), "cannot unprotect the secure entry"},
      {"only a header", protocol::Base64Encode(header_only), "cannot unprotect the secure entry"},
      {"another value's Base64", "c2VjcmV0", "cannot unprotect the secure entry"},
  };
  for (const Case& c : cases) {
    const common::Result<std::string> opened = UnprotectForCurrentUser(c.stored);
    // The streamed *opened is evaluated only when the assertion fails, which is when there is a
    // value to read.
    ASSERT_FALSE(opened) << c.name << " opened as " << *opened;
    EXPECT_TRUE(opened.GetError().Text().starts_with(c.error_start)) << c.name << ": " << opened.GetError().Text();
  }
}

}  // namespace
}  // namespace zelvane::client::windows
