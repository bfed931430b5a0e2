/*
 * Checks the nft script that BlockRuleset builds from gateway endpoints, a tunnel adapter name and
 * a list of local networks. An entry that fails validation does not fail the call: it is left out
 * of the text and added to the optional `skipped` list. Most tests search the text for a rule,
 * while the last one hands a complete script to nft, which also catches syntax errors that a
 * substring search would miss.
 */
#include "linux/nft_ruleset.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zelvane::platform {
namespace {

struct GatewayCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  GatewayEndpoint gateway;
  const char* rule;  // the rule written, or nullptr when the entry is left out
};

class BlockRulesetGateway : public ::testing::TestWithParam<GatewayCase> {};

TEST_P(BlockRulesetGateway, WritesOnlyParsedAddressesAndValidPorts) {
  std::vector<std::string> skipped;
  const std::string text = BlockRuleset({.gateways = {GetParam().gateway}, .tunnel_interface = ""}, {}, &skipped);
  if (GetParam().rule != nullptr) {
    // The address is written from its parsed form, not copied: 2001:DB8:0:0::1 comes out as
    // 2001:db8::1.
    EXPECT_NE(text.find(GetParam().rule), std::string::npos) << text;
    EXPECT_TRUE(skipped.empty());
  } else {
    EXPECT_EQ(text.find(GetParam().gateway.address), std::string::npos) << text;
    EXPECT_EQ(skipped.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Gateways, BlockRulesetGateway,
    ::testing::Values(
        GatewayCase{"ipv4", {"203.0.113.9", 4433}, "ip daddr 203.0.113.9 udp dport 4433 accept"},
        GatewayCase{"ipv6_canonical_form", {"2001:DB8:0:0::1", 500}, "ip6 daddr 2001:db8::1 udp dport 500 accept"},
        GatewayCase{"host_name", {"gw.example.org", 4433}, nullptr},
        GatewayCase{"ruleset_injection", {"1.2.3.4 udp dport 1 accept; flush ruleset", 4433}, nullptr},
        GatewayCase{"newline_injection", {"1.2.3.4\ndelete table inet filter", 4433}, nullptr},
        GatewayCase{"port_zero", {"203.0.113.9", 0}, nullptr},
        GatewayCase{"port_too_large", {"203.0.113.9", 65536}, nullptr}),
    [](const ::testing::TestParamInfo<GatewayCase>& info) { return std::string(info.param.name); });

TEST(BlockRuleset, AdapterNameOutsideTheSafeSetIsLeftOut) {
  std::vector<std::string> skipped;
  // The name is written between double quotes, so its own quote would end the string and turn the
  // rest into nft statements.
  const std::string text = BlockRuleset({.gateways = {}, .tunnel_interface = "tun\" accept; flush ruleset"}, {}, &skipped);
  EXPECT_EQ(text.find("flush"), std::string::npos) << text;
  EXPECT_EQ(skipped.size(), 1u);
  EXPECT_NE(BlockRuleset({.gateways = {}, .tunnel_interface = "ZelvaneTun"}, {}).find("oifname \"ZelvaneTun\" accept"),
            std::string::npos);
}

TEST(BlockRuleset, LocalNetworksAreWrittenMasked) {
  const auto host = common::ParseIpNetwork("192.168.7.23/24");
  ASSERT_TRUE(host);
  const std::string text = BlockRuleset({}, {*host});
  EXPECT_NE(text.find("ip daddr 192.168.7.0/24 accept"), std::string::npos) << text;
}

// The text is what nft itself accepts (check mode: nothing is loaded).
TEST(BlockRuleset, NftAcceptsTheScript) {
  if (::geteuid() != 0 || ::access("/usr/sbin/nft", X_OK) != 0) GTEST_SKIP() << "needs root and /usr/sbin/nft";
  const auto local = common::ParseIpNetwork("fd00:5::2/64");
  ASSERT_TRUE(local);
  const std::string text =
      BlockRuleset({.gateways = {{"203.0.113.9", 4433}, {"2001:db8::1", 500}}, .tunnel_interface = "ZelvaneTun"},
                   {*local, *common::ParseIpNetwork("10.1.2.3/16")});
  FILE* nft = ::popen("/usr/sbin/nft -c -f - 2>&1", "w");
  ASSERT_NE(nft, nullptr);
  std::fwrite(text.data(), 1, text.size(), nft);
  // pclose closes the script's input, waits for nft and returns its exit status, which is 0 only
  // if the script was accepted.
  EXPECT_EQ(::pclose(nft), 0) << text;
}

}  // namespace
}  // namespace zelvane::platform
