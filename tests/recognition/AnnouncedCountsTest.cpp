// Arrays of the recognition records whose count names more entries than the
// block holds, one row per record family: the array keeps the count's size,
// the entries present load, the rest stay empty, and the read answers as the
// family's rules say. Counts beyond the announced-count ceiling (for each
// value of the block, 4 entries but no more than 2,048 bytes of them) size
// nothing.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "recognition/records/AnalyticsLibrary.h"
#include "recognition/records/AnalyticsTypes.h"
#include "recognition/records/LPRData.h"
#include "recognition/records/LPRLibrary.h"
#include "recognition/records/PlatewiseLibrary.h"
#include "tests/recognition/RecordBlocks.h"
#include "tests/support/PeakMemory.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::recognition_support;

// What a read gave: its answer and one text per entry of the array ("" for
// an empty entry).
struct AnnouncedOutcome {
  bool Result = false;
  std::vector<std::string> Entries;
};

template <class T, class F>
AnnouncedOutcome DescribeAnnounced(bool result, const std::vector<T>& items, F text) {
  AnnouncedOutcome out{result, {}};
  for (const T& item : items) out.Entries.push_back(text(item));
  return out;
}

std::string PointText(const TPoint& p) { return std::to_string(p.X) + "," + std::to_string(p.Y); }
std::string NumberOrEmpty(std::int32_t n) { return n == 0 ? std::string() : std::to_string(n); }

// Entries: the first as given, then count - 1 copies of rest.
std::vector<std::string> FirstThen(const std::string& first, std::size_t count, const std::string& rest = "") {
  std::vector<std::string> entries(count, rest);
  entries[0] = first;
  return entries;
}

struct AnnouncedCase {
  const char* Family;
  std::function<AnnouncedOutcome()> Read;
  AnnouncedOutcome Expected;
};

// The plate lists of a live read: MonitorParams holds 23 values besides them.
std::vector<std::uint8_t> LiveReadBlock(std::int32_t count) {
  return RawBlock(MonitorParams({Int("PlateListsCount", count), Blk("PlateList0", {Str("Key", "VIP"), Int("Value", 1)})}));
}

std::vector<AnnouncedCase> AnnouncedCases() {
  return {
      {"plate characters: CO 4, one character (a missing one reads as a zero character)",
       [] {
         TLPRPlateCharArray tips;
         const bool result = DeserializePlateCharArray(
             Bytes(RawBlock({Int("CO", 4), Blk("CHR1", {Int("COD", 65), Int("CNF", 90)})})), tips);
         return DescribeAnnounced(result, tips, [](const TLPRPlateChar& c) { return NumberOrEmpty(c.Code); });
       },
       {true, {"65", "", "", ""}}},
      {"category group: CategoryCount 9, one category (entries' answers not looked at)",
       [] {
         TLPRPlateCategoryGroupData group;
         const bool result = group.Deserialize(Bytes(RawBlock({Str("Name", "Staff"), Str("Description", "d"),
                                                               Int("CategoryCount", 9),
                                                               Blk("Category0", {Str("ID", "1"), Str("Value", "v")})})));
         return DescribeAnnounced(result, group.Categories, [](const TLPRPlateCategoryData& c) { return c.ID; });
       },
       {true, FirstThen("1", 9)}},
      {"live read: PlateListsCount 30 in a block of 25 values, one list",
       [] {
         TLPRRealtimeMonitorData read;
         const bool result = read.Deserialize(Bytes(LiveReadBlock(30)));
         return DescribeAnnounced(result, read.PlateLists, [](const TLPRRealtimeMonitorPlateList& l) {
           return l.Key + NumberOrEmpty(l.Value);
         });
       },
       {true, FirstThen("VIP1", 30)}},
      {"legacy points: CO 5, one point (the second missing ends the read)",
       [] {
         TPointArray points{{9, 9}};
         const bool result =
             ReadLegacyPointArray(Bytes(RawBlock({Int("CO", 5), Blk("PT1", {Int("X", 3), Int("Y", 4)})})), points);
         return DescribeAnnounced(result, points, PointText);
       },
       {false, FirstThen("3,4", 5, "0,0")}},
      {"VCA zones: CO 3, one zone (2 values hold 3 zones of 1,344 bytes)",
       [] {
         TAnalyticsVCAZones zones;
         const bool result =
             zones.Deserialize(Bytes(RawBlock({Int("CO", 3), Blk("ZN0", {Int("ID", 5), Str("NAM", "Lane")})})));
         return DescribeAnnounced(result, zones.Zones, [](const TAnalyticsVCAZone& z) { return z.Name; });
       },
       {false, {"Lane", "", ""}}},
      {"object classes: CO 3, one class identifier",
       [] {
         TAnalyticsVCAObjectsClass classes;
         const bool result = classes.Deserialize(Bytes(RawBlock({Int("CO", 3), Int("ID0", 7)})));
         return DescribeAnnounced(result, classes.TrackObjs, [](std::int32_t id) { return std::to_string(id); });
       },
       {false, {"7", "0", "0"}}},
      {"VCACore zone: CO 5, one point pair",
       [] {
         TAnalyticsVCACoreZone zone;
         const bool result = zone.Deserialize(Bytes(RawBlock({Int("CO", 5), Int("PTX0", 1), Int("PTY0", 2)})));
         return DescribeAnnounced(result, zone.Points, PointText);
       },
       {false, FirstThen("1,2", 5, "0,0")}},
      {"VCACore counter: SCI with CO 3, one identifier",
       [] {
         TAnalyticsVCACoreCounter counter;
         const bool result = counter.Deserialize(Bytes(RawBlock({Blk("SCI", {Int("CO", 3), Int("SUB0", 9)})})));
         return DescribeAnnounced(result, counter.SubCountersIncrement,
                                  [](std::int32_t id) { return std::to_string(id); });
       },
       {false, {"9", "0", "0"}}},
      {"observables: OCO 3, one named (a missing name is vcoNone)",
       [] {
         TAnalyticsVCACoreObservables observables;
         const bool result =
             observables.Deserialize(Bytes(RawBlock({Int("OCO", 3), Str("OBT0", "vca.observable.Presence")})));
         return DescribeAnnounced(result, observables.Observables, [](const TAnalyticsVCACoreObservable& o) {
           return std::to_string(static_cast<int>(o.ObservableType));
         });
       },
       {true, {"16", "0", "0"}}},
      {"configured service: FieldsCount 5, one field",
       [] {
         TPlatewiseConfigData data;
         const bool result = data.Deserialize(Bytes(RawBlock(
             {Int("FieldsCount", 5), Blk("Fields0", {Str("Key", "Host"), Str("Value", "h"), BoolText("Sensitive", false)}),
              Int("LPRConfigsCount", 0)})));
         return DescribeAnnounced(result, data.Fields, [](const TPlatewiseConfigDataField& f) { return f.Key; });
       },
       {true, FirstThen("Host", 5)}},
      {"configured service: LPRConfigsCount 6, one configuration (a missing one has no fields count)",
       [] {
         TPlatewiseConfigData data;
         const bool result = data.Deserialize(Bytes(RawBlock({Int("FieldsCount", 0), Int("LPRConfigsCount", 6),
                                                              Str("LPRConfigs0LPRConfig", "Gate LPR"),
                                                              Int("LPRConfigs0FieldsCount", 0)})));
         return DescribeAnnounced(result, data.LPRConfigs,
                                  [](const TPlatewiseConfigDataLPRConfig& c) { return c.LPRConfig; });
       },
       {false, FirstThen("Gate LPR", 6)}},
  };
}

TEST(RecognitionAnnouncedCounts, ArraysKeepTheCountsSizeAndLoadTheEntriesPresent) {
  for (const AnnouncedCase& c : AnnouncedCases()) {
    const AnnouncedOutcome got = c.Read();
    EXPECT_EQ(got.Result, c.Expected.Result) << c.Family;
    EXPECT_EQ(got.Entries, c.Expected.Entries) << c.Family;
  }
}

// The ceiling is 4 entries for each value of the block that announces them,
// but no more than 2,048 bytes of them: a count at the ceiling is read, one
// above it sizes nothing (false, empty).
TEST(RecognitionAnnouncedCounts, OneEntryBeyondTheCeilingSizesNothing) {
  struct Row {
    const char* Family;
    std::int32_t Ceiling;  // 4 times the values of the block, or what 2,048 bytes a value hold
    std::function<std::pair<bool, std::size_t>(std::int32_t)> Read;
    bool ResultAtCeiling;
  };
  const std::vector<Row> rows = {
      {"plate characters (2 values)", 8,
       [](std::int32_t n) {
         TLPRPlateCharArray tips;
         const bool result = DeserializePlateCharArray(Bytes(RawBlock({Int("CO", n), Blk("CHR1", {Int("COD", 65)})})), tips);
         return std::pair{result, tips.size()};
       },
       true},
      {"category group (4 values)", 16,
       [](std::int32_t n) {
         TLPRPlateCategoryGroupData group;
         const bool result = group.Deserialize(Bytes(RawBlock({Str("Name", "S"), Str("Description", ""),
                                                               Int("CategoryCount", n), Raw("Category0", {})})));
         return std::pair{result, group.Categories.size()};
       },
       true},
      {"live read (25 values)", 100,
       [](std::int32_t n) {
         TLPRRealtimeMonitorData read;
         const bool result = read.Deserialize(Bytes(LiveReadBlock(n)));
         return std::pair{result, read.PlateLists.size()};
       },
       true},
      {"legacy points (2 values)", 8,
       [](std::int32_t n) {
         TPointArray points;
         const bool result = ReadLegacyPointArray(Bytes(RawBlock({Int("CO", n), Blk("PT1", {Int("X", 1), Int("Y", 1)})})), points);
         return std::pair{result, points.size()};
       },
       false},
      {"VCA zones of 1,344 bytes (1 value)", 1,
       [](std::int32_t n) {
         TAnalyticsVCAZones zones;
         const bool result = zones.Deserialize(Bytes(RawBlock({Int("CO", n)})));
         return std::pair{result, zones.Zones.size()};
       },
       false},
      {"Sentrova zones of 320 bytes (1 value)", 4,
       [](std::int32_t n) {
         TAnalyticsSentrovaZones zones;
         const bool result = zones.Deserialize(Bytes(RawBlock({Int("CO", n)})));
         return std::pair{result, zones.Zones.size()};
       },
       false},
      {"observables (1 value)", 4,
       [](std::int32_t n) {
         TAnalyticsVCACoreObservables observables;
         const bool result = observables.Deserialize(Bytes(RawBlock({Int("OCO", n)})));
         return std::pair{result, observables.Observables.size()};
       },
       true},
      {"configured service fields (2 values)", 8,
       [](std::int32_t n) {
         TPlatewiseConfigData data;
         const bool result = data.Deserialize(Bytes(RawBlock({Int("FieldsCount", n), Int("LPRConfigsCount", 0)})));
         return std::pair{result, data.Fields.size()};
       },
       true},
  };
  for (const Row& row : rows) {
    const auto [atResult, atSize] = row.Read(row.Ceiling);
    EXPECT_EQ(atResult, row.ResultAtCeiling) << row.Family;
    EXPECT_EQ(atSize, static_cast<std::size_t>(row.Ceiling)) << row.Family;
    const auto [aboveResult, aboveSize] = row.Read(row.Ceiling + 1);
    EXPECT_FALSE(aboveResult) << row.Family;
    EXPECT_EQ(aboveSize, 0u) << row.Family;
  }
}

// The configurations of a configured service and their field arrays lie flat
// in one block: their counts share the block's ceiling, so that each nested
// count cannot take the whole ceiling again (a block of n values would then
// make about n times the ceiling of fields).
TEST(RecognitionAnnouncedCounts, ConfigurationsAndTheirFieldsShareOneCeiling) {
  // Six values: a ceiling of 24 entries, 2 of them the configurations.
  const auto block = [](std::int32_t first, std::int32_t second) {
    return Bytes(RawBlock({Int("FieldsCount", 0), Int("LPRConfigsCount", 2), Str("LPRConfigs0LPRConfig", "A"),
                           Int("LPRConfigs0FieldsCount", first), Str("LPRConfigs1LPRConfig", "B"),
                           Int("LPRConfigs1FieldsCount", second)}));
  };
  TPlatewiseConfigData data;
  ASSERT_TRUE(data.Deserialize(block(11, 11)));
  ASSERT_EQ(data.LPRConfigs.size(), 2u);
  EXPECT_EQ(data.LPRConfigs[0].Fields.size(), 11u);
  EXPECT_EQ(data.LPRConfigs[1].Fields.size(), 11u);
  // 2 + 11 + 12: one beyond, though 12 alone is well within.
  EXPECT_FALSE(data.Deserialize(block(11, 12)));
  ASSERT_EQ(data.LPRConfigs.size(), 2u);
  EXPECT_EQ(data.LPRConfigs[0].Fields.size(), 11u);
  EXPECT_TRUE(data.LPRConfigs[1].Fields.empty());
  EXPECT_TRUE(data.Deserialize(block(22, 0)));
  EXPECT_FALSE(data.Deserialize(block(23, 0)));
}

// A zones block of CO and the given values besides it.
std::vector<std::uint8_t> AnnouncedZonesBlock(std::int32_t count, std::vector<RawParam> values) {
  values.insert(values.begin(), Int("CO", count));
  return RawBlock(values);
}

// Values no zone reader looks at, each of its own name.
std::vector<RawParam> AnnouncedFillers(int count) {
  std::vector<RawParam> values;
  values.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) values.push_back(Int("F" + std::to_string(i), i));
  return values;
}

// The largest entry of all, a VCA zone (1,344 bytes), takes the ceiling in
// bytes: 2,048 for each value of its block, 32 MiB in all; four a value and
// 65,536, the ceiling of small entries, would be 5,376 bytes a value and 88 MB.
TEST(RecognitionAnnouncedCounts, AZonesArrayStopsAtItsByteCeiling) {
  // CO and 20 zones: 21 values, 43,008 bytes, 32 zones.
  std::vector<RawParam> present;
  for (int i = 0; i < 20; ++i) present.push_back(Blk("ZN" + std::to_string(i), {Int("ID", i + 1), Str("NAM", "Z")}));
  TAnalyticsVCAZones zones;
  EXPECT_FALSE(zones.Deserialize(Bytes(AnnouncedZonesBlock(32, present))));  // ZN20 is missing
  ASSERT_EQ(zones.Zones.size(), 32u);
  EXPECT_EQ(zones.Zones[19].ID, 20);
  EXPECT_EQ(zones.Zones[20].ID, 0);
  EXPECT_FALSE(zones.Deserialize(Bytes(AnnouncedZonesBlock(33, present))));
  EXPECT_TRUE(zones.Zones.empty());

  // CO and 16,383 values: 32 MiB, 24,966 zones, the most however many values
  // follow.
  const std::vector<RawParam> fillers = AnnouncedFillers(16383);
  EXPECT_FALSE(zones.Deserialize(Bytes(AnnouncedZonesBlock(24966, fillers))));  // ZN0 is missing
  EXPECT_EQ(zones.Zones.size(), 24966u);
  for (const std::int32_t beyond : {24967, 65536}) {
    EXPECT_FALSE(zones.Deserialize(Bytes(AnnouncedZonesBlock(beyond, fillers)))) << beyond;
    EXPECT_TRUE(zones.Zones.empty()) << beyond;
  }
}

// A VCA configuration whose zones block announces the most it may. Its
// 16,384 values (250 KB) reach the zones' most, 24,966 zones of 1,344 bytes:
// the reader holds those 32 MiB besides the block at its worst. When a value
// could bring four zones, the same block asked for 65,536 of them, 88 MB.
// More values raise nothing (the zones stop at 32 MiB) and a configuration
// has one zones array, so no larger block asks for more zones.
TEST(RecognitionAnnouncedCounts, AHostileZonesCountAsksNoMoreThanItsByteCeiling) {
  const std::vector<RawParam> fillers = AnnouncedFillers(16383);
  const auto configuration = [&fillers](std::int32_t count) {
    return Bytes(RawBlock({{"ZNS", kRawBytes, AnnouncedZonesBlock(count, fillers)}}));
  };
  const auto peakOf = [](const core::TBytes& block, std::size_t zones) {
    return testing::PeakGrowthOf([&block, zones] {
      TAnalyticsConfigurationDataVCA read;
      read.Deserialize(block);
      if (read.Zones.Zones.size() != zones) throw std::runtime_error("other zones than expected");
    });
  };
  // The count four a value allowed: refused, nothing sized.
  const std::size_t refused = peakOf(configuration(65536), 0);
  ASSERT_NE(refused, SIZE_MAX);
  EXPECT_LT(refused, 16u << 20) << refused;
  // The most now: 33,554,304 bytes of zones.
  const std::size_t most = peakOf(configuration(24966), 24966);
  ASSERT_NE(most, SIZE_MAX);
  EXPECT_GT(most, 32'000'000u) << most;
  EXPECT_LT(most, 48u << 20) << most;
}

}  // namespace
}  // namespace sentrova::recognition
