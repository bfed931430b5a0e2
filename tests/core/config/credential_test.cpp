// The password transport form and the configuration-file encryption shared with the UI. Expected
// values are computed here from the build's key material with OpenSSL directly, so they follow the
// build settings of the deployment being tested.

#include "config/credential.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

#include "build_settings.h"

namespace zelvane::config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The length that OpenSSL reports is not used, because a SHA-256 digest is always 32 bytes, the
// size of the array.
std::array<unsigned char, 32> Sha256(const std::string& bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// XOR with the key, then Base64 through OpenSSL's one-shot encoder.
std::string ReferenceEncrypt(std::string bytes, const std::array<unsigned char, 32>& key) {
  // The key repeats every 32 bytes, so byte 32 meets key byte 0 again. XOR undoes itself, which is
  // why the same key serves both directions.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i % 32]);
  // Base64 gives 4 characters for each started group of 3 bytes, and EVP_EncodeBlock also writes a
  // terminating NUL, hence the extra 1. For 16 bytes that is 4 * 6 + 1 = 25.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // Cuts off the NUL, as the returned count leaves it out: 24 of the 25 in the example, and 0 of 1
  // for empty input.
  text.resize(static_cast<std::size_t>(written));
  return text;
}

// The first constant goes in twice. Order and repetition are both part of the hashed text, so
// changing either gives a different key.
std::string CredentialMaterial() {
  return std::string(build::kDeviceIdConstant) + std::string(build::kDeviceIdConstant) + std::string(build::kAppKeyConstant);
}

// Hashes the UUID followed by the configuration salt and keeps the first 8 digest bytes, two hex
// digits each, for 16 characters. The buffer of 3 holds two digits and the NUL.
std::string ReferenceSalt(const std::string& uuid) {
  const auto digest = Sha256(uuid + std::string(build::kConfigSalt));
  char hex[3];
  std::string salt;
  for (int i = 0; i < 8; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    salt += hex;
  }
  return salt;
}

constexpr const char* kUuid = "3f2b8c1e-9a4d-4e7f-8b21-6c5d4e3f2a10";

// A round trip alone would also pass if both directions shared the same mistake, so the encoded
// text is compared with the reference as well.
TEST(CredentialTest, RoundTripsAndMatchesTheReferenceEncoding) {
  // The text with a NUL inside needs its explicit length of 10, as the constructor would otherwise
  // stop at the NUL. The 100-byte text makes the 32-byte key start over three times.
  const std::vector<std::string> passwords = {
      "",
      "a",                                   // one byte: two padding characters
      "ab",                                  // one padding character
      "abc",                                 // none
      "pässwörd-密码-🔑",                     // non-ASCII UTF-8
      std::string("nul\0inside", 10),
      std::string(100, 'x'),                 // longer than the key
  };
  const auto key = Sha256(CredentialMaterial());
  for (const std::string& password : passwords) {
    SCOPED_TRACE(testing::PrintToString(password));
    const std::string encoded = SimpleEncryptCredential(password);
    EXPECT_EQ(encoded, ReferenceEncrypt(password, key));
    auto decoded = SimpleDecryptCredential(encoded);
    ASSERT_TRUE(decoded) << decoded.GetError().Text();
    EXPECT_EQ(decoded->Reveal(), password);
  }
  EXPECT_EQ(SimpleEncryptCredential(""), "");
}

TEST(CredentialTest, RejectsTextThatIsNotStrictBase64WithoutQuotingIt) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string valid = SimpleEncryptCredential("secret-password!");  // 24 characters ending "=="
  // The cases below cut this text at fixed positions. Its 16 bytes make five full groups and one
  // byte over, so 20 + 4 = 24 characters.
  ASSERT_EQ(valid.size(), 24u);
  // Replacing the last or first character keeps the length at 24, so a check for a multiple of
  // four would not catch those cases; the characters themselves must be checked.
  const std::vector<Case> cases = {
      {"character outside the alphabet", "c2VjcmV0$GFzc3dvcmQ="},
      {"url-safe alphabet", "c2VjcmV0_GFzc3dvcmQ-"},
      {"missing padding", valid.substr(0, valid.size() - 1)},
      {"padding in the middle", "c2Vj=mV0"},
      {"three padding characters", "c2Vjc==="},
      {"only padding", "===="},
      {"trailing line end", valid + "\n"},
      {"line end instead of the last character", valid.substr(0, 23) + "\n"},
      {"leading space", " " + valid.substr(1)},
      {"embedded space", "c2Vj cmV0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = SimpleDecryptCredential(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_THAT(decoded.GetError().Text(), HasSubstr("base64"));
    // The rejected text may be a mistyped or damaged credential, so the message must not carry it
    // into logs.
    EXPECT_THAT(decoded.GetError().Text(), Not(HasSubstr(c.text)));
  }
}

TEST(DeviceSaltTest, IsSixteenLowerCaseHexDigitsOfTheUuidAndTheConfigurationSalt) {
  // An empty UUID is accepted too and still gives a full salt, taken from the configuration salt
  // alone.
  for (const std::string uuid : {kUuid, "", "3F2B8C1E-9A4D-4E7F-8B21-6C5D4E3F2A10"}) {
    SCOPED_TRACE(uuid);
    const std::string salt = DeviceSalt(uuid);
    EXPECT_EQ(salt, ReferenceSalt(uuid));
    ASSERT_EQ(salt.size(), 16u);
    EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // The UUID text is used as given: case matters.
  EXPECT_NE(DeviceSalt(kUuid), DeviceSalt("3F2B8C1E-9A4D-4E7F-8B21-6C5D4E3F2A10"));
}

TEST(ConfigTextTest, EncryptsWithTheKeyOfDomainTypeVersionAndDevice) {
  const std::string plain = R"({"version":"7","serverlist":[{"id":1,"name":"Zürich","serverName":"gw.example.org"}]})";
  // The parts are joined in this order without separators and hashed once. The device enters
  // through its salt, not through the raw UUID.
  const auto key = Sha256(std::string("example.org") + "serverlist" + "7" + std::string(build::kConfigFileAppKey) +
                          ReferenceSalt(kUuid));
  const std::string text = EncryptConfigText(plain, "example.org", "serverlist", "7", kUuid);
  EXPECT_EQ(text, ReferenceEncrypt(plain, key));

  auto decrypted = DecryptConfigText(text, "example.org", "serverlist", "7", kUuid);
  ASSERT_TRUE(decrypted) << decrypted.GetError().Text();
  EXPECT_EQ(*decrypted, plain);
}

TEST(ConfigTextTest, AnyOtherKeyPartGivesOtherBytes) {
  const std::string plain = R"({"version":"7","inclusive":["203.0.113.0/24"],"exclusive":[]})";
  const std::string text = EncryptConfigText(plain, "example.org", "ipfilter", "7", kUuid);
  struct Case {
    const char* name;
    const char* domain;
    const char* type;
    const char* version;
    const char* uuid;
  };
  // Each case changes exactly one key part and leaves the others as they were for encryption, so a
  // part that was left out of the key would show up as a successful decryption.
  const std::vector<Case> cases = {
      {"domain", "example.com", "ipfilter", "7", kUuid},
      {"type", "example.org", "serverlist", "7", kUuid},
      {"version", "example.org", "ipfilter", "8", kUuid},
      {"device", "example.org", "ipfilter", "7", "00000000-0000-4000-8000-000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decrypted = DecryptConfigText(text, c.domain, c.type, c.version, c.uuid);
    ASSERT_TRUE(decrypted);  // a wrong key is not detected here
    // XOR works byte by byte, so even a wrong key keeps the length. Success and a matching size
    // therefore say nothing about whether the key was right; only the content does.
    EXPECT_EQ(decrypted->size(), plain.size());
    EXPECT_NE(*decrypted, plain);
    EXPECT_THAT(*decrypted, Not(HasSubstr("203.0.113.0/24")));
  }
}

TEST(ConfigTextTest, InvalidBase64IsADecodeError) {
  // The spaces and the exclamation mark lie outside the Base64 alphabet, so decoding fails before
  // the key matters.
  auto decrypted = DecryptConfigText("not base64!", "example.org", "ipfilter", "7", kUuid);
  ASSERT_FALSE(decrypted);
  EXPECT_THAT(decrypted.GetError().Text(), StartsWith("failed to decode base64: "));
}

}  // namespace
}  // namespace zelvane::config
