/*
 * Checks the packets that open, accept, refuse, probe and close a session, byte by byte. Most of
 * them start with a 16-byte signature computed from the header; after it come attributes, a
 * refusal code with text, or echo times. An attribute is a type byte, a length byte that counts
 * these two bytes as well, and the value. Requests are built by the code under test and compared
 * with reference hashes and ciphers, while replies are assembled here by hand, malformed ones
 * included, and given to the parsers. The text form of IPv6 addresses, which accepted sessions
 * report, is covered at the end.
 */
#include "protocol/handshake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/ip_text.h"
#include "protocol_test_support.h"

namespace zelvane::protocol {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using namespace zelvane::protocol::testing;

// A packet of `type` whose data is a valid signature followed by `body`.
Packet Signed(PacketType type, Bytes body, std::uint16_t sid = 7, std::uint32_t token = 9) {
  // The signature depends on the header alone, so the header must be complete before it is
  // computed, and any body can follow without making it invalid.
  Packet packet{PacketHeader{type, EncryptionMethod::None, sid, token}, {}};
  const Md5Digest signature = ComputeSignature(packet.header);
  packet.data.assign(signature.begin(), signature.end());
  packet.data.insert(packet.data.end(), body.begin(), body.end());
  return packet;
}

// Wraps attributes in a signed acceptance, so a case has to list only the bytes that differ.
// Session id 7 and token 9 come from the defaults of Signed.
AuthResult Ack(Bytes attributes) {
  auto result = ParseOpenAckPacket(Signed(PacketType::OpenAck, std::move(attributes)), nullptr);
  EXPECT_TRUE(result.Ok());
  return *result;
}

TEST(OpenPacketTest, CarriesSignatureMtuNamePasswordAndMethod) {
  auto open = CreateOpenPacket("alice", "secret", 1400, EncryptionMethod::Xor);
  ASSERT_TRUE(open.Ok());
  const Bytes& data = open->data;
  // 16 bytes of signature, 4 of mtu, 7 of name, 18 of password and 3 of method make 48.
  ASSERT_EQ(data.size(), 48u);
  EXPECT_EQ(open->header.type, PacketType::Open);
  EXPECT_EQ(open->header.sid, 0);
  EXPECT_EQ(open->header.token, 0u);
  EXPECT_TRUE(HasValidSignature(open->header, data));
  // 0x0578 is 1400. The name's length byte is 7, its two head bytes plus five letters.
  EXPECT_THAT(Bytes(data.begin() + 16, data.begin() + 27), ElementsAre(3, 4, 0x05, 0x78, 1, 7, 'a', 'l', 'i', 'c', 'e'));
  EXPECT_THAT(Bytes(data.begin() + 27, data.begin() + 29), ElementsAre(2, 18));

  // The password is filled with zeros to one AES block and encrypted under the MD5 of the protocol
  // constant followed by the user name, so the same password gives different bytes for different
  // users.
  Bytes plain_block = TextBytes("secret");
  plain_block.resize(16, 0);
  const Bytes key = ReferenceMd5(Concat(ConstantBytes(), TextBytes("alice")));
  EXPECT_THAT(Bytes(data.begin() + 29, data.begin() + 45), ElementsAreArray(ReferenceAesEcb(key, plain_block)));
  EXPECT_THAT(Bytes(data.begin() + 45, data.end()), ElementsAre(8, 3, 1));

  auto plain = CreateOpenPacket("alice", "secret", 1400, EncryptionMethod::None);
  ASSERT_TRUE(plain.Ok());
  // Without encryption the 3-byte method attribute is left out, which gives 45.
  EXPECT_EQ(plain->data.size(), 45u);
  EXPECT_THAT(Bytes(plain->data.begin() + 16, plain->data.end()), ElementsAreArray(data.begin() + 16, data.begin() + 45))
      << "the attributes are those of method 1 without the method attribute";
}

// The length byte includes the two head bytes: 253 + 2 = 255 just fits, while 254 would need 256
// and wrap to 0.
TEST(OpenPacketTest, UserNamesUpTo253BytesAreAccepted) {
  auto longest = CreateOpenPacket(std::string(253, 'u'), "pw", 1400, EncryptionMethod::None);
  ASSERT_TRUE(longest.Ok());
  // Skips the signature, the 4-byte mtu attribute and the name's type byte to reach its length
  // byte.
  EXPECT_EQ(longest->data[16 + 4 + 1], 255);
  auto too_long = CreateOpenPacket(std::string(254, 'u'), "pw", 1400, EncryptionMethod::None);
  ASSERT_FALSE(too_long.Ok());
  EXPECT_THAT(too_long.GetError().Text(), ::testing::HasSubstr("254"));
}

// Passwords that share their first 16 bytes are the same on the wire. The second check shows that
// the sixteenth byte still counts: with 15 characters a zero stands in its place.
TEST(OpenPacketTest, OnlyTheFirstSixteenPasswordBytesAreCarried) {
  const Aes128Key key = PasswordKey("bob");
  EXPECT_EQ(*encryptPasswordAES("0123456789abcdefTAIL", key), *encryptPasswordAES("0123456789abcdefOTHER", key));
  EXPECT_NE(*encryptPasswordAES("0123456789abcde", key), *encryptPasswordAES("0123456789abcdef", key));
}

TEST(OpenAckTest, ReadsEveryKnownAttribute) {
  Bytes ip6(16, 0);
  ip6[0] = 0x20, ip6[1] = 0x01, ip6[2] = 0x0d, ip6[3] = 0xb8, ip6[15] = 1;
  // Attribute 5 has length 10, two head bytes and two addresses, and so yields both dns and dns2.
  // Type 10 is stepped over by its declared length, or the ip6 attribute behind it would be lost.
  Bytes body = {3, 4, 0x05, 0x78,                   // mtu 1400
                4, 6, 198, 18, 0, 2,                // ip
                5, 10, 8, 8, 8, 8, 1, 1, 1, 1,      // dns, dns2
                6, 6, 198, 18, 0, 1,                // gateway
                7, 6, 255, 255, 255, 0,             // netmask
                8, 3, 1,                            // encrypt
                9, 3, 0,                            // duppkt
                10, 4, 0xAA, 0xBB,                  // unknown: skipped
                11, 18};                            // ip6
  body.insert(body.end(), ip6.begin(), ip6.end());
  const AuthResult result = Ack(body);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(result.session_id, 7);
  EXPECT_EQ(result.token, 9u);
  EXPECT_THAT(result.config,
              UnorderedElementsAre(Pair("mtu", "1400"), Pair("ip", "198.18.0.2"), Pair("dns", "8.8.8.8"),
                                   Pair("dns2", "1.1.1.1"), Pair("gateway", "198.18.0.1"),
                                   Pair("netmask", "255.255.255.0"), Pair("encrypt", "1"), Pair("duppkt", "0"),
                                   Pair("ip6", "2001:db8::1")));
}

// The parser skips what it can and stops where it cannot find the next attribute, keeping what it
// has read so far. The cases fix which of the two happens.
TEST(OpenAckTest, StopsOrResynchronisesOnMalformedAttributes) {
  struct Case {
    const char* name;
    Bytes body;
    std::map<std::string, std::string> config;
  };
  // In the length 0 case the parser steps to index 1 and reads type 0 with length 4, goes on to
  // index 5 and reads type 2 with length 3, and so lands on the address at index 8; the first
  // address is swallowed on the way. An address that claims 200 bytes is read at its normal 6, but
  // a dns attribute that claims 10 with 6 left ends the parsing.
  const std::vector<Case> cases = {
      {"dns declared 10 with 6 left stops", {4, 6, 1, 2, 3, 4, 5, 10, 8, 8, 8, 8}, {{"ip", "1.2.3.4"}}},
      {"dns declared 6 stores dns only", {5, 6, 8, 8, 8, 8}, {{"dns", "8.8.8.8"}}},
      {"dns declared 8 stores dns only", {5, 8, 8, 8, 8, 8, 9, 9}, {{"dns", "8.8.8.8"}}},
      // Stepping one byte reads the bad length byte as the next type.
      {"length 0 steps one byte", {0, 0, 4, 6, 1, 2, 3, 4, 4, 6, 9, 9, 9, 9}, {{"ip", "9.9.9.9"}}},
      {"length 1 steps one byte", {8, 1, 1, 3, 1, 4, 6, 9, 9, 9, 9}, {{"ip", "9.9.9.9"}}},
      {"second ip replaces the first", {4, 6, 1, 1, 1, 1, 4, 6, 2, 2, 2, 2}, {{"ip", "2.2.2.2"}}},
      {"declared length past the end uses the expected one", {4, 200, 1, 2, 3, 4}, {{"ip", "1.2.3.4"}}},
      {"unknown type past the end stops", {4, 6, 1, 2, 3, 4, 99, 50, 0}, {{"ip", "1.2.3.4"}}},
      {"too short for its value is skipped", {3, 3, 5, 4, 6, 1, 2, 3, 4}, {{"ip", "1.2.3.4"}}},
      {"a lone trailing byte ends parsing", {4, 6, 1, 2, 3, 4, 9}, {{"ip", "1.2.3.4"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Ack(c.body).config, c.config) << c.name;

  // Without a signature the attributes are read from the start of the data.
  Packet unsigned_ack{PacketHeader{PacketType::OpenAck, EncryptionMethod::None, 1, 1}, {4, 6, 1, 2, 3, 4}};
  // Six bytes are too few for a signature, so they must be taken as attributes at once.
  EXPECT_THAT(ParseOpenAckPacket(unsigned_ack, nullptr)->config, ElementsAre(Pair("ip", "1.2.3.4")));
  EXPECT_EQ(ParseOpenAckPacket(Signed(PacketType::OpenReject, {}), nullptr).GetError().Text(),
            "invalid packet type: expected 18, got 17");
}

TEST(OpenRejectTest, TurnsCodesAndReasonsIntoUserFacingResults) {
  struct Case {
    Bytes body;
    int code;
    std::string message;
  };
  const auto with_text = [](std::uint8_t code, const std::string& text) { return Concat({code}, TextBytes(text)); };
  // The first byte is the code and the rest is text. A code alone selects a fixed message. A text
  // with a known keyword replaces the code by a 2000-range one, and a text without one keeps it,
  // as "quota exceeded" keeps 2. Matching ignores case, and the text is quoted as received, spaces
  // included.
  const std::vector<Case> cases = {
      {{}, 0, "Unknown rejection reason"},
      {{2}, 2, "Invalid password"},
      {{9}, 9, "Invalid token"},
      {{42}, 42, "Unknown reason (42)"},
      {with_text(2, "user name invalid"), 2102, "Authentication failed, Invalid username (user name invalid)"},
      {with_text(2, "quota exceeded"), 2, "Authentication failed, quota exceeded"},
      {with_text(1, "bad PASS for NAME"), 2102, "Authentication failed, Invalid username (bad PASS for NAME)"},
      {with_text(1, "  pool is full  "), 2106, "Authentication failed, Invalid resource pool (  pool is full  )"},
      {with_text(1, "no freeip left"), 2111, "Authentication failed, No available IP in resource pool (no freeip left)"},
      {with_text(1, "Account disabled"), 2103, "Authentication failed, Account disabled (Account disabled)"},
  };
  for (const auto& c : cases) {
    auto result = ParseOpenRejectPacket(Signed(PacketType::OpenReject, c.body));
    ASSERT_TRUE(result.Ok());
    EXPECT_FALSE(result->success);
    EXPECT_TRUE(result->config.empty());
    EXPECT_EQ(result->error_code, c.code) << c.message;
    EXPECT_EQ(result->error_message, c.message);
  }
  EXPECT_EQ(ParseOpenRejectPacket(Signed(PacketType::OpenAck, {})).GetError().Text(),
            "invalid packet type: expected 17, got 18");
}

// Texts can hold several keywords, and the first one in the order wins. "nametoolong" contains
// "name" and must be tried before it, or it would give 2102 instead of 2100. In the same way
// "freeip" comes before "pool", and "name" before "pass". Texts without a keyword, the empty one
// too, give 2999.
TEST(OpenRejectTest, KeywordsAreTriedInTheirFixedOrder) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"nametoolong", 2100}, {"name too long", 2102}, {"FREEIP pool", 2111}, {"pppoe name", 2112}, {"name pass", 2102},
      {"password", 2105},      {"disabled", 2103},    {"expired", 2104},    {"pool", 2106},
      {"entry", 2107},         {"bind", 2109},        {"clnt", 2108},       {"null", 2110},
      {"full", 2115},          {"empty", 2115},       {"fail", 2116},       {"poll", 2101},
      {"nothing known", 2999}, {"", 2999},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(getOpenACKErrorCode(text), code) << text;
}

TEST(EchoTest, RequestCarriesTimesLittleEndianAfterTheSignature) {
  // The bytes differ from one another, so a wrong byte order shows up in the comparison below.
  const auto now = std::chrono::system_clock::time_point(std::chrono::microseconds(0x0005060708090A0B));
  // The fifth argument does not fit in 32 bits: only its low half, 0x66, is sent.
  const Packet request = CreateEchoRequestPacket(1, 2, 0x11223344, 0x55, 0x1'0000'0066, EncryptionMethod::Xor, now);
  EXPECT_EQ(request.header.type, PacketType::EchoRequest);
  EXPECT_EQ(request.header.encrypt, EncryptionMethod::Xor);
  // 16 bytes of signature, 8 of time, three 4-byte numbers and the 4-byte mark "SDRT" make 40.
  ASSERT_EQ(request.data.size(), 40u);
  EXPECT_TRUE(HasValidSignature(request.header, request.data));
  EXPECT_THAT(Bytes(request.data.begin() + 16, request.data.end()),
              ElementsAre(0x0B, 0x0A, 9, 8, 7, 6, 5, 0, 0x44, 0x33, 0x22, 0x11, 0x55, 0, 0, 0, 0x66, 0, 0, 0, 'S', 'D', 'R', 'T'));

  const Packet response = CreateEchoResponsePacket(request, 5, 6);
  EXPECT_EQ(response.header.type, PacketType::EchoResponse);
  EXPECT_EQ(response.header.encrypt, EncryptionMethod::Xor);
  EXPECT_EQ(response.header.sid, 5);
  // The request's data goes back unchanged, with the signature of the request's header, although
  // type, sid and token now differ.
  EXPECT_EQ(response.data, request.data);

  const Packet close = CreateClosePacket(EncryptionMethod::Aes, 5, 6);
  // A close packet is the bare 8-byte header, with no signature after it.
  EXPECT_THAT(close.Bytes(), ElementsAre(23, 2, 0, 5, 0, 0, 0, 6));
}

TEST(IpTextTest, WritesStandardIPv6AndMappedIPv4) {
  // Writes each group high byte first, which is the network order FormatIPv6 reads.
  const auto v6 = [](std::initializer_list<std::uint16_t> groups) {
    Bytes bytes;
    for (auto g : groups) bytes.push_back(static_cast<std::uint8_t>(g >> 8)), bytes.push_back(static_cast<std::uint8_t>(g));
    return FormatIPv6(bytes.data());
  };
  EXPECT_EQ(v6({0, 0, 0, 0, 0, 0, 0, 0}), "::");
  EXPECT_EQ(v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1");
  // Two zero runs of equal length: the first is shortened. A single zero group stays "0", and
  // where the runs differ the longer one is shortened, even if it comes second.
  EXPECT_EQ(v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1");
  EXPECT_EQ(v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1");
  EXPECT_EQ(v6({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1");
  EXPECT_EQ(v6({0xFE80, 0, 0, 0, 0xABCD, 0, 0, 0}), "fe80::abcd:0:0:0");
  // The ffff group marks a mapped IPv4 address: 0xc612 is 198.18 and 0x0001 is 0.1. Without the
  // mark, the same last groups stay in hex, as the next line shows.
  EXPECT_EQ(v6({0, 0, 0, 0, 0, 0xffff, 0xc612, 0x0001}), "198.18.0.1");
  EXPECT_EQ(v6({0, 0, 0, 0, 0, 0, 0xc612, 0x0001}), "::c612:1");
}

}  // namespace
}  // namespace zelvane::protocol
