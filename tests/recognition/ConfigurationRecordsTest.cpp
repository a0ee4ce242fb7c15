#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognition/LPRLibrary.h"
#include "tests/recognition/RecognitionTestSupport.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::recognition_support;

// The configuration cipher's text of "segredo" under the built-in passphrase.
const char* const kSegredoEV1 = "16-EV1:9HMN3X4muw==";

// ---------------------------------------------------------------------------
// Stored reads

std::vector<RawParam> DBParams() {
  return {Int("Code", 41), Date("DateTime", 45001.75), Str("LicensePlateCode", "ABC"), Str("LicensePlate", "ABC1D23"),
          Str("Camera", "Gate"), Raw("LicensePlateMetadata", {1, 2}), Raw("JPEGImage", {0xFF, 0xD8}),
          Bool("JPEGImagePresent", true), Str("LPRConfiguration", "Gate LPR"), Str("Country", "BR"),
          Int("PlateColor", 255), Int("BackgroundColor", 0xFFFFFF), Sgl("Latitude", -23.5f), Sgl("Longitude", -46.25f),
          Str("Category", "staff"), Str("PlateLists", "Staff,VIP"), Str("PlatewiseData", "{}"), Str("PlateOwner", "Ana"),
          Str("PlateRemarks", "r"), Int("Speed", 42), Str("VehicleType", "car"), Str("Manufacturer", "VW"),
          Int("VehicleColor", 7), Str("VehicleModel", "Gol"), Str("VehicleYear", "2019")};
}

TEST(StoredRead, ByteForByteWithTheModelAfterTheColour) {
  TLPRDBData read;
  ASSERT_TRUE(read.Deserialize(Bytes(RawBlock(DBParams()))));
  EXPECT_EQ(V(read.Serialize()), RawBlock(DBParams()));
  EXPECT_EQ(read.VehicleModel, "Gol");
  EXPECT_EQ(static_cast<float>(read.Longitude), -46.25f);

  // Without "Speed": false; the plate and everything before "Speed" read, the rest not.
  std::vector<RawParam> noSpeed;
  for (const RawParam& p : DBParams()) {
    if (p.Name != "Speed") noSpeed.push_back(p);
  }
  TLPRDBData partial;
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
  list.SetDefaults();
  list.Name = "VIP";
  list.Description = "guests";
  list.LicensePlates.Items = {"ABC1D23", "XYZ9876"};
  list.Masks.Items = {"ABC*"};
  const auto bare = RawBlock({Str("NA", "VIP"), Str("DE", "guests"), Int("CR", 65280)});
  EXPECT_EQ(V(list.Serialize(false)), bare);
  EXPECT_EQ(V(list.Serialize(true)),
            RawBlock({Str("NA", "VIP"), Str("DE", "guests"), Int("CR", 65280), Raw("LP", StringArray({"ABC1D23", "XYZ9876"})),
                      Raw("MA", StringArray({"ABC*"}))}));

  TLPRListData back = list;
  ASSERT_TRUE(back.Deserialize(Bytes(bare)));  // the plates and masks stay empty
  EXPECT_TRUE(back.LicensePlates.Items.empty());
  EXPECT_TRUE(back.Masks.Items.empty());
  ASSERT_TRUE(back.Deserialize(list.Serialize(true)));
  EXPECT_EQ(back.LicensePlates.Items, list.LicensePlates.Items);
  // Without "CR": false.
  EXPECT_FALSE(back.Deserialize(Bytes(RawBlock({Str("NA", "VIP"), Str("DE", "guests")}))));
  EXPECT_EQ(back.Color, 65280);

  // A list of lists writes its items as its last Serialize asked.
  TLPRListDataList lists;
  lists.Add(list);
  EXPECT_EQ(V(lists.Serialize(false)), RawBlock({Int("CO", 1), Raw("REC0", bare)}));
  TLPRListDataList full;
  ASSERT_TRUE(full.Deserialize(lists.Serialize(true)));
  EXPECT_EQ(full.Items(0).Masks.Items, list.Masks.Items);
}

// ---------------------------------------------------------------------------
// Configurations: the record serialiser, credentials enciphered

using Configurations = CipherTest;

std::vector<RawParam> NoActions() {
  return {Raw("Actions", {}), Blk("Receivers", {Str("UserGroups", ""), Str("Users", "")})};
}

TEST_F(Configurations, ByteForByteWithEncipheredEdgeCredentials) {
  TLPRConfigurationData data;
  data.Active = true;
  data.Name = "Gate LPR";
  data.Camera = "Gate";
  data.ProcessingType = lpEdgeServer;
  data.ServerData.Engine = lprOpenALPR;
  data.ServerData.Activation.ActivationType = laConditionalByPreset;
  data.ServerData.Activation.ActivationByPreset.Preset = 3;
  data.EdgeServerData = {"Sentrova Edge LPR", "3.0", "10.0.0.9", 8443, true, core::TSafeString("segredo"),
                         core::TSafeString("segredo"), "cam-7"};
  data.EngineData = {1, 2, 3};
  data.Events.Communication.Failure.FailureTime = 30;
  const auto expected = RawBlock({
      BoolText("Active", true), Str("Name", "Gate LPR"), Str("Description", ""), Str("Camera", "Gate"),
      Str("ProcessingType", "lpEdgeServer"),
      Blk("ServerData", {Str("MediaProfile", ""), Str("Network", ""), BoolText("UseSSL", false), Str("APIKey", ""),
                         Str("Engine", "lprOpenALPR"),
                         Blk("Activation", {Str("ActivationType", "laConditionalByPreset"),
                                            Blk("ActivationByPreset", {Int("Preset", 3)})})}),
      Blk("EdgeServerData", {Str("ServerType", "Sentrova Edge LPR"), Str("Version", "3.0"), Str("Address", "10.0.0.9"),
                             Int("Port", 8443), BoolText("UseSSL", true), Str("User", kSegredoEV1),
                             Str("Password", kSegredoEV1), Str("CameraID", "cam-7")}),
      Raw("EngineData", {1, 2, 3}), Raw("OperationSchedule", {}), Str("SurroundingCameras", ""), Str("UserRights", ""),
      Str("UserGroupRights", ""),
      Blk("Events", {Blk("Communication",
                         {Blk("Failure", {BoolText("Activate", false), Int("FailureTime", 30), BoolText("Retrigger", false),
                                          Blk("EventActions", NoActions())}),
                          Blk("Restored", {BoolText("Activate", false), BoolText("TriggerOnFailureOnly", false),
                                           Blk("EventActions", NoActions())})})}),
  });
  EXPECT_EQ(V(data.Serialize()), expected);
  TLPRConfigurationData back;
  ASSERT_TRUE(back.Deserialize(Bytes(expected)));
  EXPECT_EQ(back.EdgeServerData.Password.AsString(), "segredo");
  EXPECT_EQ(back.ServerData.Activation.ActivationType, laConditionalByPreset);
  EXPECT_EQ(back.Serialize(), data.Serialize());
}

// ---------------------------------------------------------------------------
// Plate events

std::vector<RawParam> EventParams(bool activate) {
  return {Str("Name", "VIP at gate"), Str("Description", ""), Raw("LPRConfigurations", StringArray({"Gate LPR"})),
          Raw("LPRLists", StringArray({"VIP"})), Int("EventLogic", 1), Bool("DoNotTriggerRepeatedPlates", true),
          Int("DoNotTriggerRepeatedPlatesSeconds", 30), Bool("TriggerOverSpeed", false), Int("TriggerOverSpeedValue", 1),
          Int("PlateExpirationLogic", 2), Int("MinimumReliability", 3), Bool("Activate", activate),
          Blk("Platewise", {BoolText("TriggerOnSuccess", true), BoolText("TriggerOnExpression", false), Str("Expression", "")}),
          Raw("Schedule", {4}),
          Blk("EventActions", {Raw("Actions", {}), Str("ReceiversUserGroups", "ops"), Str("ReceiversUsers", "")})};
}

TEST(PlateEvents, ByteForByteAndTheDefaultsOfAnEmptyBlock) {
  TLPREventData event;
  event.SetDefaults();
  event.Name = "VIP at gate";
  event.LPRConfigurations.Items = {"Gate LPR"};
  event.LPRLists.Items = {"VIP"};
  event.EventLogic = lelTriggerWhenNotFound;
  event.DoNotTriggerRepeatedPlates = true;
  event.DoNotTriggerRepeatedPlatesSeconds = 30;
  event.PlateExpirationLogic = exlTriggerOnlyExpiredPlates;
  event.MinimumReliability = ccHigh;
  event.Activate = false;
  event.Platewise.TriggerOnSuccess = true;
  event.Schedule = {4};
  event.EventActions.Receivers.UserGroups = "ops";
  EXPECT_EQ(V(event.Serialize()), RawBlock(EventParams(false)));
  TLPREventData back;
  ASSERT_TRUE(back.Deserialize(event.Serialize()));
  EXPECT_EQ(back.Serialize(), event.Serialize());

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

std::vector<RawParam> CategoryParams(const std::string& id, bool extract, std::int32_t start) {
  return {Str("ID", id), Str("Value", "staff " + id), Bool("AdvancedActivatePlateCodeExtraction", extract),
          Int("AdvancedPlateCodeStartPos", start), Int("AdvancedPlateCodeCharCount", 1)};
}

TEST(PlateCategories, AGroupOfTwoByteForByte) {
  TLPRPlateCategoryGroupData group;
  group.Name = "Staff";
  group.Description = "d";
  TLPRPlateCategoryData a;
  a.ID = "1";
  a.Value = "staff 1";
  a.Advanced.ActivatePlateCodeExtraction = true;
  a.Advanced.PlateCodeStartPos = 4;
  TLPRPlateCategoryData b;
  b.ID = "2";
  b.Value = "staff 2";
  group.Categories = {a, b};
  const auto expected = RawBlock({Str("Name", "Staff"), Str("Description", "d"), Int("CategoryCount", 2),
                                  Blk("Category0", CategoryParams("1", true, 4)), Blk("Category1", CategoryParams("2", false, 1))});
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
           {"a count beyond the block", RawBlock({Str("Name", "S"), Str("Description", ""), Int("CategoryCount", 1 << 30)}),
            false, 0},
           {"not a block", {0x03}, false, 2},
       }) {
    TLPRPlateCategoryGroupData read = back;
    EXPECT_EQ(read.Deserialize(Bytes(c.Block)), c.Result) << c.What;
    EXPECT_EQ(read.Categories.size(), c.Categories) << c.What;
  }

  // A category needs its ID and its value; the advanced part falls back to its defaults.
  TLPRPlateCategoryData category;
  EXPECT_FALSE(category.Deserialize(Bytes(RawBlock({Str("Value", "v")}))));
  ASSERT_TRUE(category.Deserialize(Bytes(RawBlock({Str("ID", "9"), Str("Value", "v")}))));
  EXPECT_EQ(category.Advanced.PlateCodeStartPos, 1);
}

std::vector<RawParam> PlateParams(const std::string& plate) {
  return {Str("LicensePlate", plate), Str("Owner", "Ana"), Str("Remarks", ""), BoolText("ActivateExpiration", true),
          Dbl("ExpirationStartDate", 45000), Dbl("ExpirationEndDate", 45365)};
}

TEST(PlateImports, ByteForByteAndWhatMakesAnEntryFail) {
  TLPRPlateImportFromFileData entry;
  entry.PlateData = {"ABC1D23", "Ana", "", true, 45000, 45365};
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
  EXPECT_EQ(read.PlateData.LicensePlate, "X");
  EXPECT_FALSE(read.Deserialize({0x00}));
}

// ---------------------------------------------------------------------------
// Live reads

std::vector<RawParam> MonitorParams(const std::vector<RawParam>& lists) {
  std::vector<RawParam> params{Dbl("DateTime", 45001.5), Str("LicensePlateID", "7"), Str("LicensePlate", "ABC1D23"),
                               Str("Reliability", "ccHigh"), Str("CameraName", "Gate"),
                               Blk("PlateLocation", {Int("Left", 10), Int("Top", 20), Int("Right", 110), Int("Bottom", 50)}),
                               Str("PlateOwner", ""), Str("PlateRemarks", ""), Raw("JPEGImage", {0xFF}), Str("Country", "BR"),
                               Int("PlateColor", 0), Int("BackgroundColor", 0xFFFFFF), Str("CategoryGroupName", ""),
                               Str("Category", ""), Int("RecordCode", 41), Dbl("Speed", 61.5), Str("PlatewiseData", "")};
  params.insert(params.end(), lists.begin(), lists.end());
  const std::vector<RawParam> tail{Str("VehicleType", "car"), Str("Manufacturer", ""), Str("VehicleModel", ""),
                                   Str("VehicleYear", ""), Int("VehicleColor", 3),
                                   Blk("Coordinates", {Sgl("Lat", -23.5f), Sgl("Lng", -46.25f)})};
  params.insert(params.end(), tail.begin(), tail.end());
  return params;
}

TEST(LiveReads, ThePlateListsGoInTheirFieldsPlace) {
  TLPRRealtimeMonitorData read;
  read.DateTime = 45001.5;
  read.LicensePlateID = "7";
  read.LicensePlate = "ABC1D23";
  read.Reliability = "ccHigh";
  read.CameraName = "Gate";
  read.PlateLocation = {10, 20, 110, 50};
  read.JPEGImage = {0xFF};
  read.Country = "BR";
  read.BackgroundColor = 0xFFFFFF;
  read.RecordCode = 41;
  read.Speed = 61.5f;
  read.PlateLists = {{"VIP", 1}, {"Staff", 2}, {"Blocked", 3}};
  read.VehicleType = "car";
  read.VehicleColor = 3;
  read.Coordinates = {-23.5f, -46.25f};
  const auto lists = std::vector<RawParam>{
      Int("PlateListsCount", 3), Blk("PlateList0", {Str("Key", "VIP"), Int("Value", 1)}),
      Blk("PlateList1", {Str("Key", "Staff"), Int("Value", 2)}), Blk("PlateList2", {Str("Key", "Blocked"), Int("Value", 3)})};
  EXPECT_EQ(V(read.Serialize()), RawBlock(MonitorParams(lists)));

  TLPRRealtimeMonitorData back;
  ASSERT_TRUE(back.Deserialize(read.Serialize()));
  ASSERT_EQ(back.PlateLists.size(), 3u);
  EXPECT_EQ(back.PlateLists[2].Key, "Blocked");
  EXPECT_EQ(back.PlateLocation.Bottom, 50);
  EXPECT_EQ(back.Serialize(), read.Serialize());

  // More lists announced than the block holds values: refused, nothing sized.
  EXPECT_FALSE(back.Deserialize(Bytes(RawBlock(MonitorParams({Int("PlateListsCount", 1 << 30)})))));
  EXPECT_TRUE(back.PlateLists.empty());
}

// ---------------------------------------------------------------------------
// Zones

TLPRZoneDB Stay(const std::string& plate, double in) {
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
  for (const Case& c : std::vector<Case>{
           {TLPRZoneDBList::sfLicensePlate, TLPRZoneDBList::stAsc, {"abc1", "ABC2", "b"}},
           {TLPRZoneDBList::sfLicensePlate, TLPRZoneDBList::stDesc, {"b", "ABC2", "abc1"}},
           {TLPRZoneDBList::sfDateTimeIN, TLPRZoneDBList::stAsc, {"b", "abc1", "ABC2"}},
       }) {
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
  EXPECT_TRUE(TLPRZoneDBList().Sorted());

  TLPRZoneStatistics statistics{12, 30, 18, 88, 10, 4000000000u};
  EXPECT_EQ(V(statistics.Serialize()),
            RawBlock({Int("VehicleCount", 12), Int("TodayEntries", 30), Int("TodayExits", 18), Int("AvailableSpaces", 88),
                      Int("OccupationAverageCars", 10), Int("OccupationAverageSecs", -294967296)}));
  TLPRZoneStatistics back;
  ASSERT_TRUE(back.Deserialize(statistics.Serialize()));
  EXPECT_EQ(back.OccupationAverageSecs, 4000000000u);
}

}  // namespace
}  // namespace sentrova::recognition
