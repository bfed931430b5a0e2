// Known answers of the cryptography, from the algorithms' own standards (RFC 1321, FIPS 180-4,
// FIPS 197, RFC 4648). The same tests run against OpenSSL on Linux and CNG under Wine.

#include "protocol/crypto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.h"

namespace zelvane::protocol {
namespace {

ByteView Text(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Reads two digits per byte, so "00ff" gives 0x00 and 0xff. An odd last digit is dropped, and
// std::stoi throws on a pair such as "zz".
ByteBuffer FromHex(std::string_view hex) {
  ByteBuffer bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

TEST(Crypto, HashesGiveTheStandardsDigests) {
  EXPECT_EQ(common::HexString(Md5({})), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(common::HexString(Md5({Text("a"), Text("bc")})), "900150983cd24fb0d6963f7d28e17f72");  // fed in pieces
  // Eighty bytes are more than MD5's 64-byte block, so the hash has to carry its state from one
  // block to the next.
  EXPECT_EQ(common::HexString(Md5({Text("12345678901234567890123456789012345678901234567890123456789012345678901234567890")})),
            "57edf4a22be3c955ac49da2e2107b67a");
  EXPECT_EQ(common::HexString(Sha256(Text("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(common::HexString(Sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Crypto, AesEcbEncryptsEachBlockOnItsOwnAndDecryptsInPlace) {
  Aes128Key key{};
  std::iota(key.begin(), key.end(), std::uint8_t{0});
  auto cipher = Aes128Ecb::Create(key);
  ASSERT_TRUE(cipher) << cipher.GetError().Text();
  // The same block twice: ECB gives the same cipher block twice.
  ByteBuffer data = FromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  // Kept because both calls below use data as input and output at once.
  const ByteBuffer plain = data;
  (*cipher)->Encrypt(data, data);
  EXPECT_EQ(common::HexString(data), "69c4e0d86a7b0430d8cdb78070b4c55a69c4e0d86a7b0430d8cdb78070b4c55a");
  (*cipher)->Decrypt(data, data);
  EXPECT_EQ(data, plain);
}

// Fails if Encrypt or Decrypt keep unguarded working state in the shared object. The threads count
// into an atomic, 4 x 2000 rounds with two checks each, and the expectation on the count runs
// after the joins.
TEST(Crypto, OneCipherServesSeveralThreads) {
  auto cipher = Aes128Ecb::Create(Aes128Key{1, 2, 3});
  ASSERT_TRUE(cipher);
  ByteBuffer reference(64, 0x5a);
  (*cipher)->Encrypt(reference, reference);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ByteBuffer block(64, 0x5a);
        (*cipher)->Encrypt(block, block);
        if (block != reference) ++mismatches;
        (*cipher)->Decrypt(block, block);
        if (block != ByteBuffer(64, 0x5a)) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(Crypto, Base64IsTheStandardAlphabetWithPadding) {
  // Lengths 0 to 6 cover each remainder of three: one byte left over ends in two padding signs,
  // two bytes end in one, none in no padding.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(Text(plain)), encoded);
    auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
  // 256 bytes are 85 groups of three and one byte more, so the text is 86 x 4 = 344 characters,
  // long enough to expose an encoder that wraps its lines.
  ByteBuffer all(256);
  std::iota(all.begin(), all.end(), std::uint8_t{0});
  const std::string text = Base64Encode(all);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);  // one line, however long
  auto back = Base64Decode(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, all);
}

TEST(Crypto, Base64RejectsAnythingButWholePaddedGroups) {
  // A text whose length is not a multiple of four reports that length, so "Zm 9v" names byte 5
  // although the space stands at 2. Texts of four characters report the first one that cannot
  // stand where it is: in "Zg=a" the padding at 2, because a letter follows it.
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9", "illegal base64 data at input byte 3"},
      {"Zm 9v", "illegal base64 data at input byte 5"},
      {"Zm9v\n", "illegal base64 data at input byte 5"},
      {"Zg=a", "illegal base64 data at input byte 2"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zm-v", "illegal base64 data at input byte 2"},
  };
  for (const auto& [text, error] : cases) {
    auto decoded = Base64Decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.GetError().Text(), error) << text;
  }
}

}  // namespace
}  // namespace zelvane::protocol
