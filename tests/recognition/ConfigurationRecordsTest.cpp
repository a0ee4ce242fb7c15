/*
 * Checks that the recognition records write the exact bytes built by the RecordBlocks helpers, and
 * that they read those bytes back. It also checks what each Deserialize returns and leaves behind
 * when an entry is missing, a count is too large or the bytes do not form a block. Each test pairs
 * a hand-built RawBlock with a record filled in code and compares Serialize byte for byte through
 * V. It then feeds blocks to Deserialize and inspects the fields. Reads stop at the first missing
 * required entry, so the tests also pin which fields are filled before a failure and which keep
 * their earlier values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognition/records/LPRLibrary.h"
#include "tests/recognition/RecordBlocks.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::recognition_support;


// ---------------------------------------------------------------------------
// Stored reads


TEST(StoredRead, ByteForByteWithTheModelAfterTheColour) {
  TLPRDBData read;
  // The round trip starts from the helper's parameter list, so any change in the record's write
  // order shows up as a byte mismatch on the next line.
  ASSERT_TRUE(read.Deserialize(Bytes(RawBlock(DBParams()))));
  EXPECT_EQ(V(read.Serialize()), RawBlock(DBParams()));
  EXPECT_EQ(read.VehicleModel, "Gol");
  EXPECT_EQ(static_cast<float>(read.Longitude), -46.25f);

  // Without "Speed": false; the plate and everything before "Speed" read, the rest not.
  std::vector<RawParam> noSpeed;
  // Copies every parameter except "Speed" and keeps the rest in their original order.
  for (const RawParam& p : DBParams()) {
    if (p.Name != "Speed") noSpeed.push_back(p);
  }
  TLPRDBData partial;
  // Fields written before "Speed" are filled, and those after it keep the fresh record's values,
  // as the empty VehicleType shows.
  EXPECT_FALSE(partial.Deserialize(Bytes(RawBlock(noSpeed))));
  EXPECT_EQ(partial.LicensePlate, "ABC1D23");
  EXPECT_EQ(partial.PlateRemarks, "r");
  EXPECT_EQ(partial.VehicleType, "");
  // A block that does not parse leaves the record as it was.
  EXPECT_FALSE(partial.Deserialize({0x05}));
  EXPECT_EQ(partial.LicensePlate, "ABC1D23");
}

// ---------------------------------------------------------------------------
// Plate lists

TEST(PlateLists, WrittenWithOrWithoutTheirPlates) {
  TLPRListData list;
  // Color is never set here, so the 65280 in the expected blocks is the value the record holds
  // after SetDefaults.
  list.SetDefaults();
  list.Name = "VIP";
  list.Description = "guests";
  list.LicensePlates.Items = {"ABC1D23", "XYZ9876"};
  list.Masks.Items = {"ABC*"};
  const auto bare = RawBlock({Str("NA", "VIP"), Str("DE", "guests"), Int("CR", 65280)});
  // With false only NA, DE and CR are written; with true the LP and MA string arrays follow them.
  EXPECT_EQ(V(list.Serialize(false)), bare);
  EXPECT_EQ(V(list.Serialize(true)),
            RawBlock({Str("NA", "VIP"), Str("DE", "guests"), Int("CR", 65280), Raw("LP", StringArray({"ABC1D23", "XYZ9876"})),
                      Raw("MA", StringArray({"ABC*"}))}));

  // The copy still holds both plates and the mask, so the next read shows that they are cleared,
  // not merely left unset.
  TLPRListData back = list;
  ASSERT_TRUE(back.Deserialize(Bytes(bare)));  // the plates and masks stay empty
  EXPECT_TRUE(back.LicensePlates.Items.empty());
  EXPECT_TRUE(back.Masks.Items.empty());
  ASSERT_TRUE(back.Deserialize(list.Serialize(true)));
  EXPECT_EQ(back.LicensePlates.Items, list.LicensePlates.Items);
  // Without "CR": false.
  EXPECT_FALSE(back.Deserialize(Bytes(RawBlock({Str("NA", "VIP"), Str("DE", "guests")}))));
  // The failed read leaves Color at the value from the previous successful read.
  EXPECT_EQ(back.Color, 65280);

  // A list of lists writes its items as its last Serialize asked.
  TLPRListDataList lists;
  lists.Add(list);
  // One list gives a count entry CO of 1 and a single REC0 block holding the bare bytes.
  EXPECT_EQ(V(lists.Serialize(false)), RawBlock({Int("CO", 1), Raw("REC0", bare)}));
  TLPRListDataList full;
  // Reading the full form back fills the masks of item 0, so the list reader follows whatever the
  // blocks carry.
  ASSERT_TRUE(full.Deserialize(lists.Serialize(true)));
  EXPECT_EQ(full.Items(0).Masks.Items, list.Masks.Items);
}

// ---------------------------------------------------------------------------
// Configurations: the record serialiser, credentials enciphered

using Configurations = CipherTest;


TEST_F(Configurations, ByteForByteWithEncipheredEdgeCredentials) {
  // ConfigurationData and ConfigurationParams describe the same configuration, and the CipherTest
  // fixture sets up the cipher that the edge credentials pass through.
  const TLPRConfigurationData data = ConfigurationData();
  const auto expected = RawBlock(ConfigurationParams());
  EXPECT_EQ(V(data.Serialize()), expected);
  TLPRConfigurationData back;
  ASSERT_TRUE(back.Deserialize(Bytes(expected)));
  // The password only comes back as plain text if the deciphering on read undoes the enciphering
  // on write.
  EXPECT_EQ(back.EdgeServerData.Password.AsString(), "segredo");
  EXPECT_EQ(back.ServerData.Activation.ActivationType, laConditionalByPreset);
  // Serialising the read copy again must reproduce the original bytes, credentials included.
  EXPECT_EQ(back.Serialize(), data.Serialize());
}

// ---------------------------------------------------------------------------
// Plate events


TEST(PlateEvents, ByteForByteAndTheDefaultsOfAnEmptyBlock) {
  TLPREventData event = EventData();
  EXPECT_EQ(V(event.Serialize()), RawBlock(EventParams(false)));
  TLPREventData back;
  ASSERT_TRUE(back.Deserialize(event.Serialize()));
  EXPECT_EQ(back.Serialize(), event.Serialize());

  // An empty block reads successfully and leaves every field at its default: Activate on, both
  // second thresholds at 1 and no lists.
  ASSERT_TRUE(back.Deserialize(Bytes(RawBlock({}))));
  EXPECT_TRUE(back.Activate);
  EXPECT_EQ(back.DoNotTriggerRepeatedPlatesSeconds, 1);
  EXPECT_EQ(back.TriggerOverSpeedValue, 1);
  EXPECT_TRUE(back.LPRLists.Items.empty());
  // A block that does not parse: false, with the defaults applied.
  EXPECT_FALSE(event.Deserialize({0x01, 0xFF}));
  EXPECT_TRUE(event.Activate);
  EXPECT_EQ(event.Name, "");
}

// ---------------------------------------------------------------------------
// Categories and imports


TEST(PlateCategories, AGroupOfTwoByteForByte) {
  const TLPRPlateCategoryGroupData group = CategoryGroup();
  const auto expected = RawBlock(CategoryGroupParams());
  EXPECT_EQ(V(group.Serialize()), expected);
  TLPRPlateCategoryGroupData back;
  ASSERT_TRUE(back.Deserialize(Bytes(expected)));
  ASSERT_EQ(back.Categories.size(), 2u);
  EXPECT_EQ(back.Categories[0].Advanced.PlateCodeStartPos, 4);
  EXPECT_EQ(back.Categories[1].Advanced.PlateCodeCharCount, 1);

  struct Case {
    const char* What;
    std::vector<std::uint8_t> Block;
    bool Result;
    std::size_t Categories;
  };
  for (const Case& c : std::vector<Case>{
           {"no description", RawBlock({Str("Name", "S")}), false, 2},  // the categories not read
           // A category whose entry is missing stays empty; its answer is not looked at.
           {"a missing category", RawBlock({Str("Name", "S"), Str("Description", ""), Int("CategoryCount", 2),
                                            Blk("Category0", {Str("Value", "no id")})}),
            true, 2},
           {"a count beyond the ceiling", RawBlock({Str("Name", "S"), Str("Description", ""), Int("CategoryCount", 1 << 30)}),
            false, 0},
           {"not a block", {0x03}, false, 2},
       }) {
    // Each case starts from a copy holding two categories, so the expected count tells whether the
    // category array was replaced.
    TLPRPlateCategoryGroupData read = back;
    // "no description" fails before the count is read and keeps both categories, "a count beyond
    // the ceiling" fails and leaves none, and "a missing category" succeeds with two entries.
    EXPECT_EQ(read.Deserialize(Bytes(c.Block)), c.Result) << c.What;
    EXPECT_EQ(read.Categories.size(), c.Categories) << c.What;
  }

  // A category needs its ID and its value; the advanced part falls back to its defaults.
  TLPRPlateCategoryData category;
  // Without an ID the read fails; with both ID and Value it succeeds and Advanced keeps
  // PlateCodeStartPos 1.
  EXPECT_FALSE(category.Deserialize(Bytes(RawBlock({Str("Value", "v")}))));
  ASSERT_TRUE(category.Deserialize(Bytes(RawBlock({Str("ID", "9"), Str("Value", "v")}))));
  EXPECT_EQ(category.Advanced.PlateCodeStartPos, 1);
}


TEST(PlateImports, ByteForByteAndWhatMakesAnEntryFail) {
  TLPRPlateImportFromFileData entry;
  entry.PlateData = PlateData("ABC1D23");
  entry.Lists.Items = {"VIP", "Staff"};
  const auto expected = RawBlock({Blk("PlateData", PlateParams("ABC1D23")), Raw("Lists", StringArray({"VIP", "Staff"}))});
  EXPECT_EQ(V(entry.Serialize()), expected);
  TLPRPlateImportFromFileList list;
  list.Add(entry);
  TLPRPlateImportFromFileList back;
  ASSERT_TRUE(back.Deserialize(list.Serialize()));
  EXPECT_EQ(back.Items(0).Lists.Items, entry.Lists.Items);

  TLPRPlateImportFromFileData read;
  EXPECT_FALSE(read.Deserialize(Bytes(RawBlock({Raw("Lists", StringArray({"VIP"}))}))));  // no plate data
  EXPECT_FALSE(read.Deserialize(Bytes(RawBlock({Blk("PlateData", PlateParams("X"))}))));  // no lists
  // PlateData was read before the missing Lists made the call fail, so the plate stays "X".
  EXPECT_EQ(read.PlateData.LicensePlate, "X");
  // A lone zero byte is not a block, so the read fails.
  EXPECT_FALSE(read.Deserialize({0x00}));
}

// ---------------------------------------------------------------------------
// Live reads


TEST(LiveReads, ThePlateListsGoInTheirFieldsPlace) {
  const TLPRRealtimeMonitorData read = MonitorData();
  const auto lists = MonitorLists();
  // MonitorParams puts the plate-list entries where the monitor writes them, in place of a plain
  // field.
  EXPECT_EQ(V(read.Serialize()), RawBlock(MonitorParams(lists)));

  TLPRRealtimeMonitorData back;
  ASSERT_TRUE(back.Deserialize(read.Serialize()));
  ASSERT_EQ(back.PlateLists.size(), 3u);
  EXPECT_EQ(back.PlateLists[2].Key, "Blocked");
  EXPECT_EQ(back.PlateLocation.Bottom, 50);
  EXPECT_EQ(back.Serialize(), read.Serialize());

  // Lists announced beyond the announced-count ceiling: refused, nothing sized.
  EXPECT_FALSE(back.Deserialize(Bytes(RawBlock(MonitorParams({Int("PlateListsCount", 1 << 30)})))));
  EXPECT_TRUE(back.PlateLists.empty());
}

// ---------------------------------------------------------------------------
// Zones

TLPRZoneDB Stay(const std::string& plate, double in) {
  // Builds a zone stay with only the plate and its entry time set; the entry time drives the
  // sfDateTimeIN order.
  TLPRZoneDB stay;
  stay.LicensePlate = plate;
  stay.RecordIN.DateTime = in;
  return stay;
}

TEST(Zones, StaysKeepTheirOrderAsTheyAreAdded) {
  struct Case {
    TLPRZoneDBList::TSortField Field;
    TLPRZoneDBList::TSortType Type;
    std::vector<std::string> Order;
  };
  // Plate order ignores case, giving "abc1", "ABC2", "b", and the descending case reverses it; by
  // entry time, 1, 2, 3 gives b, abc1, ABC2.
  for (const Case& c : std::vector<Case>{
           {TLPRZoneDBList::sfLicensePlate, TLPRZoneDBList::stAsc, {"abc1", "ABC2", "b"}},
           {TLPRZoneDBList::sfLicensePlate, TLPRZoneDBList::stDesc, {"b", "ABC2", "abc1"}},
           {TLPRZoneDBList::sfDateTimeIN, TLPRZoneDBList::stAsc, {"b", "abc1", "ABC2"}},
       }) {
    // Every list is filled in the same order (ABC2 at 3, b at 1, abc1 at 2), so the resulting
    // order comes from Add placing each item by SortField and SortType.
    TLPRZoneDBList list;
    list.SortField = c.Field;
    list.SortType = c.Type;
    list.Add(Stay("ABC2", 3));
    list.Add(Stay("b", 1));
    list.Add(Stay("abc1", 2));
    std::vector<std::string> order;
    for (int i = 0; i < list.Count(); ++i) order.push_back(list.Items(i).LicensePlate);
    EXPECT_EQ(order, c.Order);
  }
  // A freshly built list reports itself sorted.
  EXPECT_TRUE(TLPRZoneDBList().Sorted());

  TLPRZoneStatistics statistics{12, 30, 18, 88, 10, 4000000000u};
  // OccupationAverageSecs is written as a signed 32-bit entry, so 4000000000 appears as 4000000000
  // − 4294967296 = −294967296.
  EXPECT_EQ(V(statistics.Serialize()),
            RawBlock({Int("VehicleCount", 12), Int("TodayEntries", 30), Int("TodayExits", 18), Int("AvailableSpaces", 88),
                      Int("OccupationAverageCars", 10), Int("OccupationAverageSecs", -294967296)}));
  TLPRZoneStatistics back;
  ASSERT_TRUE(back.Deserialize(statistics.Serialize()));
  // Reading that entry back restores 4000000000, so the unsigned value survives the signed
  // encoding.
  EXPECT_EQ(back.OccupationAverageSecs, 4000000000u);
}

}  // namespace
}  // namespace sentrova::recognition
