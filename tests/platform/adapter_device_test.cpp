// The adapter's configuration rules, over an in-memory interface.

#include "common/adapter_device.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/fake_network_interface.h"
#include "support/file_logger.h"
#include "support/test_support.h"

namespace zelvane::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The parse result is dereferenced at once, so these two take only literals that are sure to
// parse.
IpNetwork Net(const char* text) { return *common::ParseIpNetwork(text); }
IpAddress Ip(const char* text) { return *common::ParseIpAddress(text); }

// An adapter whose "OS side" is a fake interface, bound on Start.
class TestAdapter final : public AdapterDevice {
 public:
  TestAdapter()
      : AdapterDevice("ZelvaneTun", 1420, zelvane::testing::FileLogger(LogDir() / "adapter.log"), NoteFile()) {}
  static std::filesystem::path NoteFile() { return LogDir() / "blocking-routes"; }
  // One directory for the whole process, made on first use. Adapters built by different tests
  // therefore share the log and the note file, and a route left noted by one test would be there
  // for the next.
  static const zelvane::testing::TempDir& LogDir() {
    static const zelvane::testing::TempDir dir;
    return dir;
  }
  // Public so that tests can script failures and read the call log. The 7 is the number the
  // blocking route test expects in its note entries.
  std::shared_ptr<fake::FakeNetworkInterface> host = std::make_shared<fake::FakeNetworkInterface>("ZelvaneTun", 7);

  common::Error Start() override {
    std::unique_lock lock(lock_);
    interface_ = host;
    up_ = true;
    return common::Error();
  }
  common::Error Stop() override {
    std::unique_lock lock(lock_);
    // Cleans up through the interface while lock_ is held and before up_ drops; the flush test
    // checks the order of its calls.
    ReleaseInterfaceLocked();
    up_ = false;
    return common::Error();
  }
  common::Result<std::size_t> Read(std::span<std::uint8_t>, std::chrono::milliseconds) override { return std::size_t{0}; }
  common::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override { return packet.size(); }
};

TEST(AdapterDeviceTest, ReplacingAddressesFlushesFirstAndFallsBackToDeletingEach) {
  TestAdapter adapter;
  // An Error tests true when it holds a failure, so ASSERT_FALSE here means the call succeeded.
  ASSERT_FALSE(adapter.Start());
  // The first set has nothing to flush.
  ASSERT_FALSE(adapter.SetAddresses({Net("198.18.0.2/24")}));
  adapter.host->FailNext("FlushIPAddresses", 1, "flush refused");
  ASSERT_FALSE(adapter.SetAddresses({Net("198.18.0.3/24")}));
  // The refused flush is still logged. After it the one stored address is deleted by name, then
  // the new one is added.
  EXPECT_THAT(adapter.host->Calls(), ElementsAre("AddIPAddress 198.18.0.2/24", "FlushIPAddresses",
                                                 "DeleteIPAddress 198.18.0.2/24", "AddIPAddress 198.18.0.3/24"));
  EXPECT_THAT(adapter.Addresses(), ElementsAre(Net("198.18.0.3/24")));

  // "already exists" is skipped; any other failure ends the operation and keeps the old list.
  adapter.host->FailNext("AddIPAddress", 1, "object already exists");
  EXPECT_FALSE(adapter.SetAddresses({Net("198.18.0.4/24")}));
  adapter.host->FailNext("AddIPAddress", 1, "permission denied");
  const auto error = adapter.SetAddresses({Net("198.18.0.5/24")});
  EXPECT_EQ(error.Text(), "failed to add IP address: permission denied");
  EXPECT_THAT(adapter.Addresses(), ElementsAre(Net("198.18.0.4/24")));
}

TEST(AdapterDeviceTest, ConfigureTakesOnlyWhatIsGiven) {
  TestAdapter adapter;
  // Stopped: addresses are only stored.
  ASSERT_FALSE(adapter.Configure({.addresses = {Net("198.18.0.2/24")}}));
  EXPECT_EQ(adapter.Name(), "ZelvaneTun");
  EXPECT_EQ(adapter.MTU(), 1420);
  EXPECT_THAT(adapter.host->Calls(), IsEmpty());
  ASSERT_FALSE(adapter.Configure({.name = "Other", .mtu = 1380}));
  EXPECT_EQ(adapter.Name(), "Other");
  EXPECT_EQ(adapter.MTU(), 1380);
  // The second call gave no addresses, which leaves the stored ones alone rather than clearing
  // them.
  EXPECT_THAT(adapter.Addresses(), ElementsAre(Net("198.18.0.2/24")));
}

TEST(AdapterDeviceTest, RoutesTolerateWhatExistsAndRetryADeleteWithoutGateway) {
  TestAdapter adapter;
  EXPECT_EQ(adapter.AddRoute(Net("0.0.0.0/0"), Ip("198.18.0.1"), 10).Text(), "device is not up");
  EXPECT_EQ(adapter.DeleteRoute(Net("0.0.0.0/0"), std::nullopt).Text(), "device is not up");
  ASSERT_FALSE(adapter.Start());

  adapter.host->FailNext("AddRoute", 1, "The object already exists.");
  EXPECT_FALSE(adapter.AddRoute(Net("0.0.0.0/0"), Ip("198.18.0.1"), 10));
  adapter.host->FailNext("AddRoute", 1, "network unreachable");
  EXPECT_EQ(adapter.AddRoute(Net("0.0.0.0/0"), Ip("198.18.0.1"), 10).Text(), "failed to add route: network unreachable");

  adapter.host->FailNext("DeleteRoute", 1, "gateway mismatch");
  EXPECT_FALSE(adapter.DeleteRoute(Net("198.19.20.0/24"), Ip("198.18.0.1")));
  // Two failures use up both tries, so this time the error comes back.
  adapter.host->FailNext("DeleteRoute", 2, "table locked");
  EXPECT_EQ(adapter.DeleteRoute(Net("198.19.20.0/24"), Ip("198.18.0.1")).Text(), "failed to delete route: table locked");
  // Two adds, then two tries for each of the two deletes. The calls refused before Start are
  // absent: they never got as far as the interface.
  EXPECT_THAT(adapter.host->Calls(),
              ElementsAre("AddRoute 0.0.0.0/0 via 198.18.0.1 metric 10", "AddRoute 0.0.0.0/0 via 198.18.0.1 metric 10",
                          "DeleteRoute 198.19.20.0/24 via 198.18.0.1", "DeleteRoute 198.19.20.0/24 via 0.0.0.0",
                          "DeleteRoute 198.19.20.0/24 via 198.18.0.1", "DeleteRoute 198.19.20.0/24 via 0.0.0.0"));
}

TEST(AdapterDeviceTest, FlushesInOrderAndStopsCleaningPastFailures) {
  TestAdapter adapter;
  EXPECT_EQ(adapter.FlushConfiguration().Text(), "device is not up");
  ASSERT_FALSE(adapter.Start());
  // An empty DNS list gives the host its own DNS back.
  ASSERT_FALSE(adapter.SetDNS({}));
  ASSERT_FALSE(adapter.SetDNS({Ip("198.18.0.1")}));
  ASSERT_FALSE(adapter.SetAddresses({Net("198.18.0.2/24")}));

  // Addresses are flushed before routes, so this failure comes after the address flush went
  // through and before DNS is touched. The stored list is still kept, and the second flush repeats
  // both steps before reaching DNS.
  adapter.host->FailNext("FlushRoutes", 1, "busy");
  EXPECT_EQ(adapter.FlushConfiguration().Text(), "failed to flush routes: busy");
  EXPECT_THAT(adapter.Addresses(), ElementsAre(Net("198.18.0.2/24")));
  ASSERT_FALSE(adapter.FlushConfiguration());
  EXPECT_THAT(adapter.Addresses(), IsEmpty());

  // Stop runs every cleaning step even when one fails.
  adapter.host->FailNext("FlushIPAddresses", 1, "busy");
  const auto host = adapter.host;
  ASSERT_FALSE(adapter.Stop());
  // In groups: three setup calls, the flush that broke off at routes (2 calls), the complete flush
  // (3) and Stop (3), which went on after its refused address flush.
  EXPECT_THAT(host->Calls(), ElementsAre("FlushDNS", "SetDNS 198.18.0.1", "AddIPAddress 198.18.0.2/24", "FlushIPAddresses", "FlushRoutes",
                                         "FlushIPAddresses", "FlushRoutes", "FlushDNS", "FlushIPAddresses", "FlushRoutes",
                                         "FlushDNS"));
  EXPECT_EQ(adapter.SetDNS({Ip("198.18.0.1")}).Text(), "device is not up");
}

// A blocking route is noted before it is added and forgotten once deleted; Stop deletes what is left.
TEST(AdapterDeviceTest, BlockingRoutesAreNotedWhileInPlaceAndGoWithStop) {
  TestAdapter adapter;
  BlockingRouteNote note(TestAdapter::NoteFile());
  EXPECT_EQ(adapter.AddBlockingRoute(Net("::/1")).Text(), "device is not up");
  ASSERT_FALSE(adapter.Start());
  ASSERT_FALSE(adapter.AddBlockingRoute(Net("::/1")));
  ASSERT_FALSE(adapter.AddBlockingRoute(Net("8000::/1")));
  // Adding ::/1 again succeeds and leaves one entry for it, not two.
  ASSERT_FALSE(adapter.AddBlockingRoute(Net("::/1")));
  adapter.host->FailNext("AddBlockingRoute", 1, "permission denied");
  // Since the note is written before the add, a refused add has to take its entry out again:
  // fc00::/7 is missing from the entries below.
  EXPECT_EQ(adapter.AddBlockingRoute(Net("fc00::/7")).Text(), "failed to add blocking route: permission denied");
  EXPECT_THAT(note.Read(), ElementsAre(BlockingRouteNote::Entry{7, Net("::/1")}, BlockingRouteNote::Entry{7, Net("8000::/1")}));

  // A failed delete keeps the note, so the next start tries again.
  adapter.host->FailNext("DeleteBlockingRoute", 1, "busy");
  EXPECT_EQ(adapter.DeleteBlockingRoute(Net("8000::/1")).Text(), "failed to delete blocking route: busy");
  ASSERT_FALSE(adapter.DeleteBlockingRoute(Net("8000::/1")));
  EXPECT_THAT(note.Read(), ElementsAre(BlockingRouteNote::Entry{7, Net("::/1")}));
  // Flushing leaves them (on Linux they belong to no interface); Stop does not.
  ASSERT_FALSE(adapter.FlushConfiguration());
  EXPECT_THAT(adapter.host->BlockingRoutes(), ElementsAre("::/1"));
  const auto host = adapter.host;
  ASSERT_FALSE(adapter.Stop());
  EXPECT_THAT(host->BlockingRoutes(), IsEmpty());
  // The file itself must go with the last entry, not stay behind empty.
  EXPECT_FALSE(std::filesystem::exists(TestAdapter::NoteFile()));
}

TEST(BlockingRouteNoteTest, ReadsOnlyWholeEntries) {
  const zelvane::testing::TempDir dir;
  const auto file = dir / "blocking-routes";
  struct Case {
    const char* line;
    bool entry;
  };
  // A valid line is an unsigned 64-bit decimal number and a network with its prefix length.
  // 18446744073709551615 is 2^64 - 1, the largest that fits; -1 must be refused rather than wrap
  // to that same value, and /129 is past IPv6's 128 bits.
  const Case cases[] = {
      {"7 ::/1", true},           {"18446744073709551615 8000::/1", true},
      {"7 ::1", false},           {"x ::/1", false},
      {"7 ::/1 extra", false},    {"7", false},
      {"-1 ::/1", false},         {"", false},
      {"7 ::/129", false},
  };
  for (const Case& test : cases) {
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // Read opens it; trunc drops the previous case.
    std::ofstream(file, std::ios::trunc) << test.line << "\n";
    EXPECT_EQ(BlockingRouteNote(file).Read().size(), test.entry ? 1U : 0U) << test.line;
  }
}

}  // namespace
}  // namespace zelvane::platform
