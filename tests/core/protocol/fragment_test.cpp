/*
 * Checks how the two parts of a split packet are parsed and joined again. Raw bytes are built with
 * a chosen control word, parsed into a fragment and handed to a queue, which either keeps the part
 * waiting for its partner or returns the joined data. Time comes from a manual clock, so the 100
 * ms limit on waiting is tested exactly and without sleeping. An empty result can mean that a part
 * waits or that it was dropped, and the log tells the two apart.
 */
#include "protocol/fragment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/file_logger.h"
#include "support/files.h"

namespace zelvane::protocol {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The data part of an IPFRAG packet.
Bytes FragmentData(std::uint32_t id, bool eop, std::uint16_t offset, std::uint16_t length, Bytes payload) {
  // Eight bytes precede the payload: the id, then the control word, both big-endian.
  Bytes data(8 + payload.size());
  StoreBigEndian32(data.data(), id);
  // Bit 31 is the end-of-packet flag, bits 18 to 30 the offset (at most 8191) and bits 7 to 17 the
  // length (at most 2047). Larger values would spill into the field above. The low seven bits are
  // set to a nonzero pattern so that a parser which fails to shift them out gives a wrong length.
  StoreBigEndian32(data.data() + 4, (std::uint32_t{eop} << 31) | (std::uint32_t{offset} << 18) |
                                        (std::uint32_t{length} << 7) | 0x5A);
  std::copy(payload.begin(), payload.end(), data.begin() + 8);
  return data;
}

Bytes Filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

// The order of the members matters: they are built as declared, the log needs the directory, and
// the queue needs the log and the clock.
struct QueueFixture {
  common::ManualClock clock;
  zelvane::testing::TempDir dir;
  common::LoggerPtr log;
  FragmentQueue queue;

  QueueFixture() : log(zelvane::testing::FileLogger(dir / "q.log")), queue(log, clock) {}
  // Sends a part with offset 0 whose length equals its payload, stamped with the current time of
  // the manual clock. Advancing the clock between two calls therefore sets the age of the waiting
  // part.
  std::optional<Bytes> Add(std::uint32_t id, bool eop, std::size_t size, std::uint8_t fill) {
    auto fragment = ParseFragment(FragmentData(id, eop, 0, static_cast<std::uint16_t>(size), Filled(size, fill)),
                                  clock.Now());
    EXPECT_TRUE(fragment.Ok());
    return queue.AddFragment(*fragment);
  }
};

TEST(FragmentTest, ParsesTheControlWord) {
  auto fragment = ParseFragment(FragmentData(0xDEADBEEF, true, 8191, 3, {1, 2, 3}), {});
  ASSERT_TRUE(fragment.Ok());
  EXPECT_EQ(fragment->id, 0xDEADBEEF);
  EXPECT_EQ(fragment->eop, 1);
  EXPECT_EQ(fragment->offset, 8191);
  EXPECT_EQ(fragment->length, 3);
  EXPECT_EQ(fragment->data, (Bytes{1, 2, 3}));
}

TEST(FragmentTest, DataIsCutOrZeroFilledToLength) {
  EXPECT_EQ(ParseFragment(FragmentData(1, false, 0, 2, {7, 8, 9}), {})->data, (Bytes{7, 8}));
  EXPECT_EQ(ParseFragment(FragmentData(1, false, 0, 5, {7}), {})->data, (Bytes{7, 0, 0, 0, 0}));
  EXPECT_EQ(ParseFragment(FragmentData(1, false, 0, 5, {}), {})->data, Bytes(5, 0));
  // Seven bytes cannot hold the eight-byte head. A declared length of 0 is refused even when
  // payload follows, as the next line shows.
  EXPECT_EQ(ParseFragment(Bytes(7), {}).GetError().Text(), "invalid packet");
  EXPECT_EQ(ParseFragment(FragmentData(1, true, 3, 0, {1}), {}).GetError().Text(), "invalid length");
}

// All four cases follow one rule: the arriving part goes last exactly when it carries the
// end-of-packet flag, whatever the flag of the waiting part. With neither flag set the newcomer B
// therefore goes in front, and with both set it goes behind A.
TEST(FragmentQueueTest, JoinsTwoPartsWithTheEndOfPacketPartLast) {
  struct Case {
    const char* name;
    bool first_eop, second_eop;
    std::uint8_t expected_front;  // fill byte that comes first in the result
  };
  const std::vector<Case> cases = {
      {"A then B", false, true, 0xA1}, {"B then A", true, false, 0xA1},
      {"neither: the later first", false, false, 0xB2}, {"both: the later last", true, true, 0xA1},
  };
  for (const auto& c : cases) {
    QueueFixture fixture;
    // False only for "B then A", the one case where the first flag is set and the second is not.
    const bool a_first = c.first_eop == false || c.second_eop == true;
    // A (1000 bytes of 0xA1) waits; B (400 bytes of 0xB2) arrives 10 ms later, unless the case
    // sends the end-of-packet part first.
    const std::size_t first_size = a_first ? 1000 : 400, second_size = a_first ? 400 : 1000;
    const std::uint8_t first_fill = a_first ? 0xA1 : 0xB2, second_fill = a_first ? 0xB2 : 0xA1;
    EXPECT_FALSE(fixture.Add(7, c.first_eop, first_size, first_fill)) << c.name;
    fixture.clock.Advance(10ms);
    auto joined = fixture.Add(7, c.second_eop, second_size, second_fill);
    ASSERT_TRUE(joined) << c.name;
    ASSERT_EQ(joined->size(), 1400u) << c.name;
    EXPECT_EQ(joined->front(), c.expected_front) << c.name;
    // The two sizes differ, so the seam at 1000 or 400 shows that each part was copied whole and
    // in the right place.
    const std::size_t front_size = joined->front() == 0xA1 ? 1000 : 400;
    EXPECT_EQ(joined->at(front_size - 1), c.expected_front) << c.name;
    EXPECT_NE(joined->at(front_size), c.expected_front) << c.name;
  }
}

TEST(FragmentQueueTest, APartnerLaterThan100MsStartsAFreshWait) {
  QueueFixture fixture;
  EXPECT_FALSE(fixture.Add(7, false, 10, 1));
  fixture.clock.Advance(100ms + 900us);  // 100.9 ms counts as 100: still fresh
  EXPECT_TRUE(fixture.Add(7, true, 10, 2));

  EXPECT_FALSE(fixture.Add(8, false, 10, 1));
  fixture.clock.Advance(150ms);
  EXPECT_FALSE(fixture.Add(8, true, 10, 2));  // replaces the stale part and waits
  fixture.clock.Advance(10ms);
  auto joined = fixture.Add(8, false, 10, 3);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->front(), 3);  // the waiting EOP part goes last
  EXPECT_EQ(joined->back(), 2);
}

TEST(FragmentQueueTest, AFullQueueDropsWithAWarningUntilABucketGoesStale) {
  QueueFixture fixture;
  // The parts are stamped 5 ms apart, from 0 to 35 ms, and the clock reads 40 ms when id 9
  // arrives, so all eight are still fresh and none can give way.
  for (std::uint32_t id = 1; id <= 8; ++id) {
    EXPECT_FALSE(fixture.Add(id, false, 4, 1));
    fixture.clock.Advance(5ms);
  }
  EXPECT_FALSE(fixture.Add(9, false, 4, 1));
  // Read before another part with id 9 is offered, so that the count covers the first drop alone.
  const auto lines = zelvane::testing::ReadLines(fixture.dir / "q.log");
  ASSERT_EQ(lines.size(), 1u);
  const auto warning = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(warning["message"], "Fragment queue is full, dropping fragment");
  EXPECT_EQ(warning["id"], 9);
  EXPECT_EQ(warning["length"], 4);
  EXPECT_FALSE(fixture.Add(9, true, 4, 2)) << "the first ninth part was dropped, so this one waits";

  fixture.clock.Advance(70ms);  // id 1 is now 105 ms old
  EXPECT_FALSE(fixture.Add(10, false, 4, 1));
  EXPECT_FALSE(fixture.Add(1, true, 4, 2)) << "id 1's part was discarded when its bucket was reused";
}

TEST(FragmentQueueTest, AThirdPartWaitsAlone) {
  QueueFixture fixture;
  EXPECT_FALSE(fixture.Add(5, false, 4, 1));
  EXPECT_TRUE(fixture.Add(5, false, 4, 2));
  // The join released the first two parts, so even an end-of-packet part finds no partner and
  // starts a new wait.
  EXPECT_FALSE(fixture.Add(5, true, 4, 3));
}

TEST(FragmentQueueTest, ViewFormWritesIntoTheCallersBuffer) {
  QueueFixture fixture;
  const Bytes first = FragmentData(3, false, 0, 6, {1, 2});  // 2 bytes present, length 6
  const Bytes second = FragmentData(3, true, 0, 2, {9, 9});
  // Room for two parts of the greatest length, since the joined packet is written here.
  Bytes output(2 * kMaxFragmentLength);
  EXPECT_FALSE(fixture.queue.AddFragment(*ParseFragmentView(first), output));
  auto length = fixture.queue.AddFragment(*ParseFragmentView(second), output);
  ASSERT_TRUE(length);
  // The first part takes its declared 6 bytes, not the 2 present, so the second starts at index 6
  // and the total is 8.
  EXPECT_EQ(Bytes(output.begin(), output.begin() + static_cast<long>(*length)), (Bytes{1, 2, 0, 0, 0, 0, 9, 9}));
}

}  // namespace
}  // namespace zelvane::protocol
