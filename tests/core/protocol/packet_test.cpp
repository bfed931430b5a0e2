/*
 * Checks the wire form of a packet: an 8-byte header of type, method, session id and token,
 * followed by the data. Packets are encoded and parsed back, and datagrams too short for the
 * header are refused. The signature is recomputed with a reference MD5 and then tested against
 * small changes in header and length. The last tests fix which types need that signature and how
 * types and packets are named in text.
 */
#include "protocol/packet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol_test_support.h"

namespace zelvane::protocol {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace zelvane::protocol::testing;

TEST(PacketTest, EncodesTheHeaderBigEndianFollowedByTheData) {
  const Packet packet = NewPacket(PacketType::DataEncrypted, EncryptionMethod::Xor, 0x1234, 0xA1B2C3D4, {9, 8, 7});
  // Type 24 and method 1 take a byte each, the session id two and the token four, high byte first.
  EXPECT_THAT(packet.Bytes(), ElementsAre(24, 1, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 9, 8, 7));

  auto parsed = ParsePacket(packet.Bytes());
  ASSERT_TRUE(parsed.Ok());
  EXPECT_EQ(parsed->header.type, PacketType::DataEncrypted);
  EXPECT_EQ(parsed->header.encrypt, EncryptionMethod::Xor);
  EXPECT_EQ(parsed->header.sid, 0x1234);
  EXPECT_EQ(parsed->header.token, 0xA1B2C3D4u);
  EXPECT_THAT(parsed->data, ElementsAre(9, 8, 7));
}

TEST(PacketTest, ShortDatagramsAreRefusedAndEightBytesGiveEmptyData) {
  const Bytes seven = {19, 0, 0, 0, 0, 0, 0};
  auto short_one = ParsePacket(seven);
  ASSERT_FALSE(short_one.Ok());
  EXPECT_EQ(short_one.GetError().Text(), "packet too short for header: 7 bytes (minimum 8 bytes)");
  EXPECT_EQ(ParsePacketHeader({}).GetError().Text(), "packet too short for header: 0 bytes (minimum 8 bytes)");

  // Exactly the header: parsing succeeds, and the missing signature shows only in the separate
  // check that follows.
  const Bytes eight = {21, 0, 0, 1, 0, 0, 0, 2};
  auto control = ParsePacket(eight);
  ASSERT_TRUE(control.Ok());
  EXPECT_TRUE(control->data.empty());
  EXPECT_FALSE(HasValidSignature(control->header, control->data));  // dropped for lack of a signature
}

TEST(PacketTest, SignatureIsMd5OfTheWireHeaderAndTheProtocolConstant) {
  const PacketHeader header{PacketType::EchoRequest, EncryptionMethod::Xor, 1, 2};
  // The eight bytes are the header as sent: type 21 is 0x15, method 1, session id 1 and token 2. A
  // change in the encoding of the header would therefore change every signature.
  const Bytes expected = ReferenceMd5(Concat({0x15, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}, ConstantBytes()));
  EXPECT_THAT(ComputeSignature(header), ElementsAreArray(expected));
  EXPECT_TRUE(VerifySignature(header, expected));

  // The given bytes must be exactly 16 long. A correct digest with one byte more or less is
  // refused, not compared by its common part.
  Bytes longer = expected;
  longer.push_back(0);
  EXPECT_FALSE(VerifySignature(header, longer));
  EXPECT_FALSE(VerifySignature(header, Bytes(expected.begin(), expected.end() - 1)));
  // Each copy changes a single field, so the failure shows that this field is part of what is
  // signed.
  PacketHeader other_token = header;
  other_token.token = 3;
  EXPECT_FALSE(VerifySignature(other_token, expected));
  PacketHeader other_sid = header;
  other_sid.sid = 2;
  EXPECT_FALSE(VerifySignature(other_sid, expected));
}

TEST(PacketTest, OnlyDataBearingTypesSkipTheSignatureCheck) {
  // Goes through every value of the type byte, so codes without a name are covered too: they need
  // a signature like the control types.
  for (int code = 0; code < 256; ++code) {
    const bool data_bearing = code == 20 || code == 24 || code == 32 || code == 34 || code == 35 || code == 36;
    EXPECT_EQ(NeedsSignatureVerification(static_cast<PacketType>(code)), !data_bearing) << code;
  }
}

TEST(PacketTest, NamesTypesAndMethods) {
  // The short names cover fewer types than the log names. Code 25 is "UNKNOWN(0x19)" in one and
  // "DATADUP" in the other, while 99 is unknown to both. The hex digits are upper case.
  const std::vector<std::tuple<int, std::string, std::string>> types = {
      {17, "OPENREJ", "OPENREJECT"}, {18, "OPENACK", "OPENACK"},        {19, "OPEN", "OPEN"},
      {20, "DATA", "DATA"},          {21, "ECHOREQ", "ECHOREQUEST"},    {22, "ECHORES", "ECHORESPONSE"},
      {23, "CLOSE", "CLOSE"},        {24, "DATAENC", "DATAENCRYPT"},    {25, "UNKNOWN(0x19)", "DATADUP"},
      {32, "UNKNOWN(0x20)", "DATAENCDUP"}, {34, "UNKNOWN(0x22)", "IPFRAG"}, {35, "UNKNOWN(0x23)", "DATA6"},
      {36, "UNKNOWN(0x24)", "IPFRAG6"}, {40, "UNKNOWN(0x28)", "SEGRT"},  {41, "UNKNOWN(0x29)", "PINGREQUEST"},
      {42, "UNKNOWN(0x2A)", "PINGRESPONSE"}, {99, "UNKNOWN(0x63)", "UNKNOWN(0x63)"},
  };
  for (const auto& [code, short_name, log_name] : types) {
    EXPECT_EQ(String(static_cast<PacketType>(code)), short_name) << code;
    EXPECT_EQ(getPacketTypeName(static_cast<PacketType>(code)), log_name) << code;
  }
  // Numbers have a fixed width with leading zeros: four hex digits for the session id, eight for
  // the token and two for an unknown method. DataLen is decimal and leaves out the header.
  EXPECT_EQ(String(NewPacket(PacketType::Open, EncryptionMethod::Xor, 1, 2, Bytes(48))),
            "Packet{Type=OPEN, Encrypt=XOR, SID=0x0001, Token=0x00000002, DataLen=48}");
  EXPECT_EQ(String(NewPacket(static_cast<PacketType>(99), static_cast<EncryptionMethod>(7), 0xABCD, 0xDEADBEEF, {})),
            "Packet{Type=UNKNOWN(0x63), Encrypt=UNKNOWN(0x07), SID=0xABCD, Token=0xDEADBEEF, DataLen=0}");
  EXPECT_EQ(String(EncryptionMethod::None), "NONE");
  EXPECT_EQ(String(EncryptionMethod::Aes), "AES");
}

}  // namespace
}  // namespace zelvane::protocol
