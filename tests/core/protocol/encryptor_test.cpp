#include "protocol/encryptor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "protocol_test_support.h"

namespace zelvane::protocol {
namespace {

using ::testing::ElementsAreArray;
using namespace zelvane::protocol::testing;

// With the default arguments the key is SessionKey("alice", "secret"), which lets a test recompute
// the expected bytes itself.
std::unique_ptr<Encryptor> Make(EncryptionMethod method, const std::string& user = "alice",
                                const std::string& password = "secret") {
  auto encryptor = NewEncryptor(method, user, password, nullptr);
  EXPECT_TRUE(encryptor.Ok()) << encryptor.GetError().Text();
  return std::move(*encryptor);
}

// Counts up from 1 and wraps after 255, so index 255 holds 0. Neighbouring bytes differ, which
// makes a shifted or repeated key visible.
Bytes Sequence(std::size_t size) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
  return bytes;
}

TEST(EncryptorTest, SessionKeyJoinsNameAndPasswordWithoutSeparator) {
  EXPECT_THAT(SessionKey("alice", "secret"), ElementsAreArray(ReferenceMd5(TextBytes("alicesecret"))));
  // Both pairs hash the same text "abc", so different credentials can share a key. Putting a
  // separator between them would change every key.
  EXPECT_EQ(SessionKey("ab", "c"), SessionKey("a", "bc"));
  EXPECT_NE(SessionKey("alice", "secret"), SessionKey("alice", "secreT"));
  EXPECT_NE(SessionKey("alice", "secret"), SessionKey("alicE", "secret"));
}

TEST(EncryptorTest, XorUsesTheFirstEightKeyBytesRepeating) {
  const auto key = SessionKey("alice", "secret");
  const Bytes input = Sequence(10);
  Bytes expected(10);
  // The digest has 16 bytes but the index wraps at 8, so the ninth input byte is combined with
  // key[0] again.
  for (std::size_t i = 0; i < 10; ++i) expected[i] = input[i] ^ key[i % 8];
  const auto encryptor = Make(EncryptionMethod::Xor);
  const auto encrypted = encryptor->Encrypt(input);
  EXPECT_THAT(*encrypted, ElementsAreArray(expected));
  EXPECT_THAT(*encryptor->Decrypt(*encrypted), ElementsAreArray(input));
  EXPECT_TRUE(encryptor->Encrypt({})->empty());
}

// Offsets 0 to 7 start the input at each position within an eight-byte word. Sizes grow by 7,
// which shares no factor with 8, so each possible tail length after the last whole word occurs.
// The key index counts from the start of the input, not from an aligned address.
TEST(EncryptorTest, XorWordAtATimeMatchesThePerByteRuleAtEveryLengthAndAlignment) {
  const std::uint8_t key[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const Bytes source = Sequence(300);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t size = 0; size + offset <= source.size(); size += 7) {
      const ByteView input(source.data() + offset, size);
      Bytes fast(size), slow(size);
      XorWithKey(input, fast, key);
      for (std::size_t i = 0; i < size; ++i) slow[i] = input[i] ^ key[i % 8];
      ASSERT_EQ(fast, slow) << "offset " << offset << " size " << size;
    }
  }
}

TEST(EncryptorTest, XorIgnoresKeyBytesEightToFifteen) {
  // Find two credentials whose session keys share bytes 0-7 only by brute force would be slow, so
  // compare the XOR of keys that differ only in their upper half directly.
  std::uint8_t key_a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9};
  std::uint8_t key_b[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  // Forty bytes run through the eight-byte key five times, so any use of key bytes 8 to 15 would
  // make the results differ.
  const Bytes input = Sequence(40);
  Bytes a(40), b(40);
  XorWithKey(input, a, key_a);
  XorWithKey(input, b, key_b);
  EXPECT_EQ(a, b);
}

TEST(EncryptorTest, AesZeroFillsToWholeBlocksAndKeepsTheFillOnDecryption) {
  const auto encryptor = Make(EncryptionMethod::Aes);
  const Bytes twenty = Sequence(20);
  const auto encrypted = encryptor->Encrypt(twenty);
  ASSERT_EQ(encrypted->size(), 32u);
  const auto session_key = SessionKey("alice", "secret");
  const Bytes key(session_key.begin(), session_key.end());
  // ECB encrypts each block on its own, so the second one can be checked alone: the bytes 17 to 20
  // followed by 12 zeros.
  Bytes second_block(twenty.begin() + 16, twenty.end());
  second_block.resize(16, 0);
  EXPECT_THAT(Bytes(encrypted->begin() + 16, encrypted->end()), ElementsAreArray(ReferenceAesEcb(key, second_block)));

  // Nothing in the encrypted data tells 20 bytes from 32, so decryption returns the 12 fill bytes
  // too and the caller has to know the real length.
  Bytes expected_plain = twenty;
  expected_plain.resize(32, 0);
  EXPECT_THAT(*encryptor->Decrypt(*encrypted), ElementsAreArray(expected_plain));
  // A whole number of blocks gets no extra block, unlike PKCS#7 padding.
  EXPECT_EQ(encryptor->Encrypt(Sequence(32))->size(), 32u);

  auto bad = encryptor->Decrypt(Sequence(17));
  ASSERT_FALSE(bad.Ok());
  EXPECT_EQ(bad.GetError().Text(), "encrypted data length must be a multiple of 16 bytes, got 17 bytes");
  EXPECT_TRUE(encryptor->Decrypt({})->empty());
}

TEST(EncryptorTest, PacketsCarryTheMethodAndMismatchesAreRefused) {
  const auto xor_encryptor = Make(EncryptionMethod::Xor);
  const Packet data = NewPacket(PacketType::DataEncrypted, EncryptionMethod::None, 3, 4, Sequence(10));
  const auto encrypted = xor_encryptor->EncryptPacket(data);
  EXPECT_EQ(encrypted->header.encrypt, EncryptionMethod::Xor);
  EXPECT_EQ(encrypted->header.sid, 3);
  EXPECT_EQ(xor_encryptor->DecryptPacket(*encrypted)->data, data.data);

  // Only the header changes and the data is still valid XOR output, so the refusal must come from
  // comparing the methods.
  Packet aes_marked = *encrypted;
  aes_marked.header.encrypt = EncryptionMethod::Aes;
  EXPECT_EQ(xor_encryptor->DecryptPacket(aes_marked).GetError().Text(),
            "packet encryption method mismatch: expected 1, got 2");

  const auto plain = Make(EncryptionMethod::None);
  EXPECT_EQ(plain->EncryptPacket(data)->data, data.data);
  EXPECT_EQ(plain->EncryptPacket(data)->header.encrypt, EncryptionMethod::None);
  // The encryptor without encryption does not compare methods: a packet marked AES passes with its
  // data untouched.
  EXPECT_EQ(plain->DecryptPacket(aes_marked)->data, aes_marked.data);
}

TEST(EncryptorTest, InPlaceFormsMatchTheAllocatingOnes) {
  for (auto method : {EncryptionMethod::None, EncryptionMethod::Xor, EncryptionMethod::Aes}) {
    const auto encryptor = Make(method);
    Bytes buffer = Sequence(1400);
    // AES rounds 1400 up to 1408, which is 88 blocks, and writes the fill behind the input, so the
    // shared buffer needs those 8 bytes.
    buffer.resize(1408);
    const std::size_t written = encryptor->EncryptInto(ByteView(buffer.data(), 1400), buffer);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(written)), *encryptor->Encrypt(Sequence(1400)));
    auto restored = encryptor->DecryptInto(ByteView(buffer.data(), written), buffer);
    ASSERT_TRUE(restored.Ok());
    // Compares 1400 bytes because with AES the restored data is followed by the 8 zero bytes of
    // the fill.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 1400), Sequence(1400));
  }
}

TEST(EncryptorTest, UnknownMethodsAreRefused) {
  auto refused = NewEncryptor(static_cast<EncryptionMethod>(3), "a", "b", nullptr);
  ASSERT_FALSE(refused.Ok());
  EXPECT_EQ(refused.GetError().Text(), "unsupported encryption method: 3");
}

}  // namespace
}  // namespace zelvane::protocol
