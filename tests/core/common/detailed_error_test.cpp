/*
 * Checks how errors with a code are built, wrapped, searched and turned into text or JSON, and
 * which codes have a catalogue message. Some tests fill an error by hand to get a fixed text,
 * while others go through NewWithCode and WrapWithCode to see what those add. The wrapping tests
 * follow one code through chains of plain and detailed errors.
 */
#include "common/detailed_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/error_catalogue.h"

namespace zelvane::common {
namespace {

using ::testing::HasSubstr;

// Sets only the code and message and bypasses NewWithCode, so no stack, context or timestamp is
// filled in. Tests can then compare exact text and see which JSON keys stay out.
std::shared_ptr<DetailedError> Detailed(ErrorCode code, std::string message) {
  auto error = std::make_shared<DetailedError>();
  error->code = code;
  error->message = std::move(message);
  return error;
}

TEST(ErrorCodeTest, NamesFollowTheTableAndGapsFallBackToTheNumber) {
  // Pairs numbers that have a name with neighbours that have none, such as 14 and 15. Two codes
  // may share a name: 205 and 7001 both give InvalidCredentials, so a name can't be mapped back to
  // one number.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "Unknown"},           {14, "InvalidState"},        {15, "ErrorCode(15)"},
      {106, "DNSError"},        {200, "ErrorCode(200)"},     {205, "InvalidCredentials"},
      {301, "ErrorCode(301)"},  {305, "TunnelConfigFailed"}, {401, "ErrorCode(401)"},
      {602, "ErrorCode(602)"},  {607, "PacketError"},        {2150, "ErrorCode(2150)"},
      {3003, "TunnelDeviceError"}, {7001, "InvalidCredentials"}, {7012, "NoServersAvailable"},
      {7015, "DisconnectionFailed"}, {7016, "ErrorCode(7016)"}, {-3, "ErrorCode(-3)"},
  };
  // The cast lets the table hold numbers without an enumerator, including the negative one.
  for (const auto& [code, name] : cases) EXPECT_EQ(String(static_cast<ErrorCode>(code)), name) << code;
}

TEST(DetailedErrorTest, TextJoinsThePresentPieces) {
  struct Case {
    const char* name;
    // Changes one aspect of the same base error, so a difference in the text comes from that
    // change alone.
    std::function<void(DetailedError&)> setup;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"bare", [](DetailedError&) {}, "[ERROR] [3003] no TUN device available"},
      {"severity 7 has no tag", [](DetailedError& e) { e.severity = static_cast<ErrorSeverity>(7); },
       "[3003] no TUN device available"},
      {"critical", [](DetailedError& e) { e.severity = ErrorSeverity::Critical; },
       "[CRITICAL] [3003] no TUN device available"},
      {"component and operation",
       [](DetailedError& e) {
         e.severity = ErrorSeverity::Warning;
         e.component = "tun";
         e.operation = "Start";
       },
       "[WARNING] [tun] (Start) [3003] no TUN device available"},
      {"details and cause",
       [](DetailedError& e) {
         // The details follow the message after a colon, and the cause follows an arrow with two
         // spaces before it. Equal texts are not merged, so "driver missing" shows up twice.
         e.details = "driver missing";
         e.cause = MakeError("driver missing");
       },
       "[ERROR] [3003] no TUN device available: driver missing  -> driver missing"},
  };
  for (const auto& c : cases) {
    auto error = Detailed(ErrorCode::TunnelDeviceError, "no TUN device available");
    c.setup(*error);
    EXPECT_EQ(error->Text(), c.text) << c.name;
  }
}

TEST(DetailedErrorTest, NewWithCodeFormatsAndFillsTheDefaults) {
  const Error error = NewWithCode(ErrorCode::ConfigError, "bad netmask {}", "255.0.255.0");
  const auto* detailed = error.As<DetailedError>();
  ASSERT_NE(detailed, nullptr);
  EXPECT_EQ(error.Text(), "[ERROR] [400] bad netmask 255.0.255.0");
  EXPECT_EQ(detailed->severity, ErrorSeverity::Error);
  // The context exists but is empty, so new errors have a map ready to be filled.
  ASSERT_NE(detailed->context, nullptr);
  EXPECT_TRUE(detailed->context->empty());
  EXPECT_NE(detailed->timestamp.time_since_epoch().count(), 0);
  const std::string stack = detailed->StackText();
  // The stack text is bounded at 4096 bytes, however deep the calls are.
  EXPECT_LE(stack.size(), 4096u);
  // Frames are printed as module plus offset, so this check depends on the test binary's name.
  EXPECT_THAT(stack, HasSubstr("common_tests+0x"));
}

TEST(DetailedErrorTest, WrapWithCodeKeepsSeverityAndSharesContext) {
  auto inner = Detailed(ErrorCode::AuthInvalidCredentials, "refused");
  inner->severity = ErrorSeverity::Critical;
  inner->context = std::make_shared<ErrorContext>(ErrorContext{{"server", "gw1"}});
  const Error wrapped = WrapWithCode(ErrorCode::ApiAuthFailed, Error(inner), "login failed for {}", "alice");
  const auto* outer = dynamic_cast<const DetailedError*>(wrapped.Get());
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->severity, ErrorSeverity::Critical);
  // Compares pointers, not contents: both errors hold the same map, so a key added through one is
  // visible through the other.
  EXPECT_EQ(outer->context.get(), inner->context.get());
  EXPECT_EQ(outer->details, "[CRITICAL] [2000] refused");
  // The inner text appears twice because wrapping stores it as the details and also keeps the
  // inner error as the cause.
  EXPECT_EQ(wrapped.Text(), "[CRITICAL] [7013] login failed for alice: [CRITICAL] [2000] refused  -> [CRITICAL] [2000] refused");

  // A plain error has no severity to pass on, so the wrapper gets the default, Error.
  const Error plain = WrapWithCode(ErrorCode::NetworkError, MakeError("reset"), "send failed");
  EXPECT_EQ(plain.As<DetailedError>()->severity, ErrorSeverity::Error);
  // Wrapping an empty error gives an empty one, so a success is not turned into a failure.
  EXPECT_FALSE(WrapWithCode(ErrorCode::NetworkError, Error(), "nothing"));
}

TEST(DetailedErrorTest, GetCodeFindsTheFirstDetailedErrorInAnyChain) {
  const Error detailed = NewWithCode(ErrorCode::AuthInvalidCredentials, "refused");
  EXPECT_EQ(GetCode(detailed), ErrorCode::AuthInvalidCredentials);
  // Two plain wrappers lie around the detailed error here, and the search has to pass through both
  // to reach the code.
  EXPECT_EQ(GetCode(WrapError("failed to log in", WrapError("failed to authenticate", detailed))),
            ErrorCode::AuthInvalidCredentials);
  // The search starts at the outside, so the wrapper's code hides the inner one.
  EXPECT_EQ(GetCode(WrapWithCode(ErrorCode::ApiAuthFailed, detailed, "outer")), ErrorCode::ApiAuthFailed);
  EXPECT_EQ(GetCode(MakeError("plain")), ErrorCode::Unknown);
  EXPECT_EQ(GetCode(Error()), ErrorCode::Unknown);
}

TEST(DetailedErrorTest, JsonLeavesOutEmptyOptionalKeys) {
  auto error = Detailed(ErrorCode::TunnelError, "down");
  error->timestamp = std::chrono::system_clock::now();
  nlohmann::json json = error->ToJson();
  for (const char* key : {"details", "context", "stack", "component", "operation"}) EXPECT_FALSE(json.contains(key)) << key;
  EXPECT_EQ(json["code"], 300);
  // Severity is written as a number; 2 is the default Error level that Detailed leaves in place.
  EXPECT_EQ(json["severity"], 2);
  error->component = "tun";
  (*(error->context = std::make_shared<ErrorContext>()))["mtu"] = 1400;
  // The JSON is built anew, as the earlier object does not follow later changes to the error.
  json = error->ToJson();
  EXPECT_EQ(json["component"], "tun");
  EXPECT_EQ(json["context"]["mtu"], 1400);
}

TEST(ErrorCatalogueTest, ListsSeventyFourCodesInBothLanguages) {
  EXPECT_EQ(CatalogueSize(), 74u);
  EXPECT_EQ(CatalogueMessage(ErrorCode::Unknown, Language::English), "Unknown error");
  EXPECT_EQ(CatalogueMessage(ErrorCode::Unknown, Language::Chinese), "未知错误");
  EXPECT_EQ(CatalogueMessage(ErrorCode::AuthInvalidCredentials, Language::English), "Invalid username or password");
  EXPECT_EQ(CatalogueMessage(ErrorCode::TunnelRouteError, Language::English), "Failed to configure VPN routes");
  EXPECT_EQ(CatalogueMessage(ErrorCode::ApiInvalidRequest, Language::English), "Invalid request format or parameters");
  EXPECT_EQ(CatalogueMessage(ErrorCode::ApiInternal, Language::English), "Internal server error");
  EXPECT_EQ(CatalogueMessage(ErrorCode::ApiTooManyRequests, Language::English), "Too many requests");
  // These codes exist in the enum but have no catalogue entry, so the lookup yields an empty
  // result and no fallback text.
  for (ErrorCode absent : {ErrorCode::Timeout, ErrorCode::InvalidState, ErrorCode::ConnectionClosed,
                           ErrorCode::ApiNoServersAvailable, ErrorCode::AuthenticationRejected}) {
    EXPECT_FALSE(CatalogueMessage(absent, Language::English)) << String(absent);
  }
}

}  // namespace
}  // namespace zelvane::common
