/*
 * Checks the wire blocks of the plate-recognition library commands against parameter blocks built
 * by hand with the support helpers. Twenty-four commands of their own form are each filled,
 * written, compared byte for byte, then loaded into an empty command and written again to prove
 * the round trip. A second test probes how loads fail: absent required values, list values that
 * are not zlib streams, and reads that stop part way. A third checks the class form, which writes
 * enumerations by name. Each sample-record helper here is paired with a helper giving its expected
 * parameters, and each pair must change together.
 */
#include "recognition/commands/LPRLibraryCommands.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/recognition/RecordBlocks.h"
#include "tests/support/CameraConnectionBlocks.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::recognition_support;

// Serves both as input to TDUID::CreateNew and as the text expected back in the blocks, so the
// written identifier must reproduce exactly this text.
const char* const kGroupText = "0B13C700-0000-0000-0000-F17735000001";
// Expected wherever ZoneStay leaves a DUID unset: the record's own DUID and the RecordOUT camera.
const char* const kNoID = "00000000-0000-0000-0000-000000000000";

// Positional initialisation, so the order must follow StatusRowParams: Name, Description, Camera,
// MediaProfile, FPS 12, ActiveTime 3600, InactiveTime 60, Working, Status, Address,
// ProcessingNetwork, LostFrames 4, then the CurrentServer block with its five counters 1 to 5.
TLPRConfigurationStatus StatusRow() {
  return {"Gate LPR", "d", "Gate", "Alta", 12, 3600, 60, true, "Working", "10.0.0.2:8650", "lan", 4,
          {"10.0.0.2", 1, 2, 3, 4, 5}};
}

// Types matter as well as values: the two times are 64-bit, Working is the text form of a boolean,
// and CurrentServer is a nested block rather than a compressed value.
std::vector<RawParam> StatusRowParams() {
  return {Str("Name", "Gate LPR"), Str("Description", "d"), Str("Camera", "Gate"), Str("MediaProfile", "Alta"),
          Int("FPS", 12), I64("ActiveTime", 3600), I64("InactiveTime", 60), BoolText("Working", true),
          Str("Status", "Working"), Str("Address", "10.0.0.2:8650"), Str("ProcessingNetwork", "lan"), Int("LostFrames", 4),
          Blk("CurrentServer", {Str("Address", "10.0.0.2"), Int("LostFramesLocal", 1), Int("LostFramesServer", 2),
                                Int("IgnoredFrames", 3), Int("ProcessedFrames", 4), Int("ErrorFrames", 5)})};
}

// SetDefaults runs first because VIPListParams expects a CR value that this function never sets,
// so it comes from the defaults.
TLPRListData VIPList() {
  TLPRListData list;
  list.SetDefaults();
  list.Name = "VIP";
  list.Description = "guests";
  list.LicensePlates.Items = {"ABC1D23"};
  list.Masks.Items = {"ABC*"};
  return list;
}

// Rows 29 and 33 carry the plates and masks as string arrays (all = true). The query answer of row
// 26 carries only NA, DE and CR for each list.
std::vector<RawParam> VIPListParams(bool all) {
  std::vector<RawParam> params{Str("NA", "VIP"), Str("DE", "guests"), Int("CR", 65280)};
  if (all) {
    params.push_back(Raw("LP", StringArray({"ABC1D23"})));
    params.push_back(Raw("MA", StringArray({"ABC*"})));
  }
  return params;
}

// Only these fields are set. Everything else stays at its default, which ZoneListBlock and the
// vehicle-in test expect as kNoID, an empty code, hrNormalOpen and an all-zero RecordOUT.
TLPRZoneDB ZoneStay(const std::string& plate, double in) {
  TLPRZoneDB stay;
  stay.RecordINCode = 3;
  stay.LicensePlate = plate;
  stay.RecordIN.DateTime = in;
  stay.RecordIN.Camera = core::TDUID::CreateNew(kGroupText);
  stay.RecordIN.CameraLatitude = -23.5f;
  return stay;
}

// The order of this movement record is fixed: DateTime, record number, camera text, latitude and
// longitude as singles, then the configuration name.
std::vector<RawParam> MovementParams(double when, const char* camera, float latitude) {
  return {Dbl("DateTime", when), Int("LPRRecordNumber", 0), Str("Camera", camera), Sgl("CameraLatitude", latitude),
          Sgl("CameraLongitude", 0), Str("LPRConfiguration", "")};
}

// Lists abc1 (entered at 2) before ABC2 (entered at 1), although rows 77 and 79 add ABC2 first.
// The written order therefore does not follow insertion, and this block pins it.
std::vector<std::uint8_t> ZoneListBlock() {
  const auto stay = [](const std::string& plate, double in) {
    return RawBlock({Int("RecordINCode", 3), Str("DUID", kNoID), Str("LicensePlateCode", ""), Str("LicensePlate", plate),
                     Str("Reason", "hrNormalOpen"), Blk("RecordIN", MovementParams(in, kGroupText, -23.5f)),
                     Blk("RecordOUT", MovementParams(0, kNoID, 0))});
  };
  return RawBlock({Int("CO", 2), Raw("REC0", stay("abc1", 2)), Raw("REC1", stay("ABC2", 1))});
}

// Same order as the positional {2, 5, 3, 40, 1, 600} given to Statistics in rows 77 and 79.
std::vector<RawParam> StatisticsParams() {
  return {Int("VehicleCount", 2), Int("TodayEntries", 5), Int("TodayExits", 3), Int("AvailableSpaces", 40),
          Int("OccupationAverageCars", 1), Int("OccupationAverageSecs", 600)};
}

// With filled false the command stays as constructed, giving the empty target that the round trip
// loads into.
template <class C>
std::unique_ptr<core::TCommCommand> Make(bool filled, const std::function<void(C&)>& fill) {
  auto command = std::make_unique<C>();
  if (filled) fill(*command);
  return command;
}

// Name only labels failure messages. Make builds either the filled command or an empty one, and
// Expected is the exact block the filled command must write.
struct OwnFormCase {
  const char* Name;
  std::function<std::unique_ptr<core::TCommCommand>(bool filled)> Make;
  std::vector<std::uint8_t> Expected;
};

// List values are zlib-compressed blocks in rows 4, 14, 16, 46, 47 and 77, but plain blocks in
// rows 23, 26, 56, 57 and 79. Each row's Expected fixes which form the command uses.
std::vector<OwnFormCase> OwnFormCases() {
  using R = std::unique_ptr<core::TCommCommand>;
  return {
      {"4", [](bool f) -> R {
         return Make<TCommCommandLPRConfigurationDataList>(f, [](auto& c) { c.List->Add(ConfigurationData()); });
       },
       RawBlock({Raw("List", Zlib(RawBlock({Int("CO", 1), Blk("REC0", ConfigurationParams())})))})},
      {"6", [](bool f) -> R {
         return Make<TCommCommandLPRConfiguration>(f, [](auto& c) {
           c.Data = ConfigurationData();
           // The own form writes the registration result as a number: reErrorSavingObject appears
           // as 9 in the expected block.
           c.RegistrationError = model::reErrorSavingObject;
         });
       },
       RawBlock({Blk("Data", ConfigurationParams()), Int("RegistrationError", 9)})},
      {"7", [](bool f) -> R {
         return Make<TCommCommandSetLPRConfiguration>(f, [](auto& c) { c.Data = ConfigurationData(); });
       },
       RawBlock({Blk("Data", ConfigurationParams())})},
      {"14", [](bool f) -> R {
         return Make<TCommCommandLPRConfigurationStatus>(f, [](auto& c) { c.StatusList->Add(StatusRow()); });
       },
       RawBlock({Raw("StatusList", Zlib(RawBlock({Int("CO", 1), Blk("REC0", StatusRowParams())})))})},
      {"16", [](bool f) -> R {
         return Make<TCommCommandLPRConfigurationCameraList>(f, [](auto& c) {
           // Positional fields: camera, model, firmware, group (written back as kGroupText), media
           // profiles and presets, matching the names in the expected REC0.
           c.Cameras->Add({"Gate", "M-1", "2.0", core::TDUID::CreateNew(kGroupText), "Alta,Baixa", "1,2"});
         });
       },
       RawBlock({Raw("Cameras", Zlib(RawBlock({Int("CO", 1),
                                               Blk("REC0", {Str("Camera", "Gate"), Str("Model", "M-1"), Str("Firmware", "2.0"),
                                                            Str("Group", kGroupText), Str("MediaProfiles", "Alta,Baixa"),
                                                            Str("Presets", "1,2")})})))})},
      {"18", [](bool f) -> R {
         return Make<TCommCommandLPRConfigurationCameraConnectionData>(
             f, [](auto& c) { c.Data = sentrova::testing::camera_connection::Connection(); });
       },
       RawBlock({Blk("Data", sentrova::testing::camera_connection::ConnectionParams())})},
      {"21", [](bool f) -> R {
         return Make<TCommCommandLPRConfigurationRealTimeMonitorData>(f, [](auto& c) {
           c.Data = MonitorData();
           // QueryingData is never set, yet it is still written as false after Update.
           c.Update = true;
         });
       },
       RawBlock({Blk("Data", MonitorParams(MonitorLists())), Bool("Update", true), Bool("QueryingData", false)})},
      {"23", [](bool f) -> R {
         return Make<TCommCommandLPRNetworkNames>(f, [](auto& c) {
           c.Networks->Add("lan");
           c.Networks->Add("wan");
         });
       },
       RawBlock({Blk("Networks", {Int("CO", 2), Blk("REC0", {Str("Data", "lan")}), Blk("REC1", {Str("Data", "wan")})})})},
      {"26", [](bool f) -> R {
         return Make<TCommCommandLPRQueryLicensePlateDataResponse>(f, [](auto& c) {
           c.ServerID = "S-1";
           // Data is loaded from the same DBParams block the row expects, so writing it must
           // reproduce those bytes exactly.
           c.Data.Deserialize(Bytes(RawBlock(DBParams())));
           c.PlateData = PlateData("ABC1D23");
           c.Lists->Add(VIPList());
           // Snapshot travels as raw bytes {1, 2}, and the result is written by name as srrOK.
           c.SurroundingCameras->Add({"Lobby", {1, 2}, model::srrOK});
         });
       },
       RawBlock({Str("ServerID", "S-1"), Blk("Data", DBParams()), Blk("PlateData", PlateParams("ABC1D23")),
                 Blk("Lists", {Int("CO", 1), Blk("REC0", VIPListParams(false))}),
                 Blk("SurroundingCameras",
                     {Int("CO", 1), Blk("REC0", {Str("Camera", "Lobby"), Raw("Snapshot", {1, 2}), Str("Result", "srrOK")})})})},
      {"29", [](bool f) -> R { return Make<TCommCommandSetLPRList>(f, [](auto& c) { c.Data = VIPList(); }); },
       RawBlock({Blk("Data", VIPListParams(true))})},
      {"33", [](bool f) -> R {
         return Make<TCommCommandLPRList>(f, [](auto& c) {
           c.Data = VIPList();
           c.RegistrationError = model::reNoRights;
         });
       },
       RawBlock({Blk("Data", VIPListParams(true)), Int("RegistrationError", 10)})},
      {"35", [](bool f) -> R {
         return Make<TCommCommandLPRListAddLicensePlate>(f, [](auto& c) {
           c.ClientID = 5;
           c.LicensePlate = "ABC1D23";
           c.Lists.Items = {"VIP"};
         });
       },
       RawBlock({Int("ClientID", 5), Str("LicensePlate", "ABC1D23"), Raw("Lists", StringArray({"VIP"}))})},
      {"36", [](bool f) -> R {
         return Make<TCommCommandLPRListRemoveLicensePlate>(f, [](auto& c) {
           c.LicensePlate = "ABC1D23";
           c.Lists.Items = {"VIP", "Staff"};
         });
       },
       RawBlock({Str("LicensePlate", "ABC1D23"), Raw("Lists", StringArray({"VIP", "Staff"}))})},
      {"39", [](bool f) -> R {
         return Make<TCommCommandLPRListLicensePlates>(f, [](auto& c) {
           c.LicensePlates->Add("ABC1D23");
           c.RegistrationError = model::reNoRights;  // does not travel
         });
       },
       RawBlock({Blk("LicensePlates", {Int("CO", 1), Blk("REC0", {Str("Data", "ABC1D23")})})})},
      {"46", [](bool f) -> R { return Make<TCommCommandSetLPREvent>(f, [](auto& c) { c.Data = EventData(); }); },
       RawBlock({Raw("Data", Zlib(RawBlock(EventParams(false))))})},
      {"47", [](bool f) -> R {
         return Make<TCommCommandLPREvent>(f, [](auto& c) {
           c.Data = EventData();
           c.RegistrationError = model::reObjectNotFound;  // does not travel
         });
       },
       RawBlock({Raw("Data", Zlib(RawBlock(EventParams(false))))})},
      {"54", [](bool f) -> R {
         return Make<TCommCommandLPRPlate>(f, [](auto& c) {
           c.Data = PlateData("ABC1D23");
           // RegistrationError is never set here but is still written as 0 after LPRLists.
           c.LPRLists.Items = {"VIP"};
         });
       },
       RawBlock({Blk("Data", PlateParams("ABC1D23")), Raw("LPRLists", StringArray({"VIP"})), Int("RegistrationError", 0)})},
      {"55", [](bool f) -> R {
         return Make<TCommCommandSetLPRPlate>(f, [](auto& c) {
           c.ClientID = 7;
           c.Data = PlateData("XYZ9876");
         });
       },
       RawBlock({Int("ClientID", 7), Blk("Data", PlateParams("XYZ9876"))})},
      {"56", [](bool f) -> R {
         return Make<TCommCommandLPRPlateImportFromFile>(f, [](auto& c) {
           TLPRPlateImportFromFileData entry;
           entry.PlateData = PlateData("ABC1D23");
           entry.Lists.Items = {"VIP"};
           // One import entry nests the plate block and its list names inside REC0 of a plain Data
           // block.
           c.Data->Add(entry);
         });
       },
       RawBlock({Blk("Data", {Int("CO", 1), Blk("REC0", {Blk("PlateData", PlateParams("ABC1D23")),
                                                         Raw("Lists", StringArray({"VIP"}))})})})},
      {"57", [](bool f) -> R {
         return Make<TCommCommandLPRPlatesDataList>(f, [](auto& c) { c.Data->Add(PlateData("ABC1D23")); });
       },
       RawBlock({Blk("Data", {Int("CO", 1), Blk("REC0", PlateParams("ABC1D23"))})})},
      {"65", [](bool f) -> R {
         return Make<TCommCommandLPRPlateCategoryGroup>(f, [](auto& c) {
           c.Data = CategoryGroup();
           c.RegistrationError = model::reObjectAlreadyExists;
         });
       },
       RawBlock({Blk("Data", CategoryGroupParams()), Int("RegistrationError", 1)})},
      {"66", [](bool f) -> R {
         return Make<TCommCommandSetLPRPlateCategoryGroup>(f, [](auto& c) { c.Data = CategoryGroup(); });
       },
       RawBlock({Blk("Data", CategoryGroupParams())})},
      {"77", [](bool f) -> R {
         return Make<TCommCommandLPRZoneSubscribeResponse>(f, [](auto& c) {
           // Written as the number 1 in the expected block, not by name.
           c.SubscribeResult = srNotFound;
           c.PlateList->Add(ZoneStay("ABC2", 1));
           c.PlateList->Add(ZoneStay("abc1", 2));
           c.Statistics = {2, 5, 3, 40, 1, 600};
         });
       },
       RawBlock({Int("SubscribeResult", 1), Raw("PlateList", Zlib(ZoneListBlock())), Blk("Statistics", StatisticsParams())})},
      {"79", [](bool f) -> R {
         return Make<TCommCommandLPRZoneGroupSubscribeResponse>(f, [](auto& c) {
           c.SubscribeResult = srNotFound;
           c.PlateList->Add(ZoneStay("ABC2", 1));
           c.PlateList->Add(ZoneStay("abc1", 2));
           c.Statistics = {2, 5, 3, 40, 1, 600};
         });
       },
       RawBlock({Int("SubscribeResult", 1), Raw("PlateList", ZoneListBlock()), Blk("Statistics", StatisticsParams())})},
  };
}

using LPRCommands = CipherTest;

// Every command of its own form: its block byte for byte, and read back into
// an empty command it writes the same bytes again.
TEST_F(LPRCommands, EveryOwnFormCommandByteForByteAndRoundTrip) {
  const std::vector<OwnFormCase> cases = OwnFormCases();
  // The count check catches a row dropped from OwnFormCases, which the loop alone would not
  // notice.
  EXPECT_EQ(cases.size(), 24u);
  for (const OwnFormCase& c : cases) {
    const auto filled = c.Make(true);
    const core::TBytes block = CommandBlock(*filled);
    EXPECT_EQ(V(block), c.Expected) << "row " << c.Name;
    const auto empty = c.Make(false);
    // The empty command must accept the block, and writing it again must give the same bytes. That
    // shows every written field is also read back.
    EXPECT_TRUE(LoadCommand(*empty, block)) << "row " << c.Name;
    EXPECT_EQ(CommandBlock(*empty), block) << "row " << c.Name;
  }
}

TEST_F(LPRCommands, TheProbesOfTheirOwnForms) {
  // An empty status list: the zlib stream of the empty list's block, read back empty.
  TCommCommandLPRConfigurationStatus status;
  // Even an empty list is written as a compressed block holding CO 0.
  EXPECT_EQ(V(CommandBlock(status)), RawBlock({Raw("StatusList", Zlib(RawBlock({Int("CO", 0)})))}));
  // The list is filled before loading the empty block, so Count 0 shows that a load replaces the
  // list rather than appending to it.
  status.StatusList->Add(StatusRow());
  ASSERT_TRUE(LoadCommand(status, Bytes(RawBlock({Raw("StatusList", Zlib(RawBlock({Int("CO", 0)})))}))));
  EXPECT_EQ(status.StatusList->Count(), 0);
  // A list value that is not a zlib stream fails the load.
  EXPECT_FALSE(LoadCommand(status, Bytes(RawBlock({Raw("StatusList", RawBlock({Int("CO", 0)}))}))));

  // The zone answers with the same plates differ: compressed, then plain.
  TCommCommandLPRZoneSubscribeResponse zone;
  // The zone reply and the group reply get the same two plates so that only the encoding of
  // PlateList differs: compressed in the first, plain in the second.
  TCommCommandLPRZoneGroupSubscribeResponse group;
  for (auto* list : {zone.PlateList.get(), group.PlateList.get()}) {
    list->Add(ZoneStay("abc1", 2));
    list->Add(ZoneStay("ABC2", 1));
  }
  core::TCommParams zoneParams;
  core::TCommParams groupParams;
  ASSERT_TRUE(zoneParams.Deserialize(CommandBlock(zone)));
  ASSERT_TRUE(groupParams.Deserialize(CommandBlock(group)));
  EXPECT_NE(zoneParams.ReadBytesParam("PlateList", false, {}), groupParams.ReadBytesParam("PlateList", false, {}));
  // Inflating the zone reply's value must give exactly the group reply's plain block.
  EXPECT_EQ(V(groupParams.ReadBytesParam("PlateList", false, {})), Unzlib(V(zoneParams.ReadBytesParam("PlateList", false, {}))));
  EXPECT_FALSE(LoadCommand(zone, Bytes(RawBlock({Raw("PlateList", Zlib(ZoneListBlock()))}))));  // no result

  // The query answer: "ServerID" required; "Data" lacking "Speed" stops the
  // read before "PlateData".
  std::vector<RawParam> noSpeed;
  // Copies DBParams minus Speed, so the Data block lacks one required value.
  for (const RawParam& p : DBParams()) {
    if (p.Name != "Speed") noSpeed.push_back(p);
  }
  struct Case {
    const char* What;
    std::vector<RawParam> Params;
    std::string Owner;  // of PlateData afterwards (it starts as "old")
  };
  // The first two cases fail before PlateData is read, so Owner keeps "old". The third declares
  // one list record with no REC0, so PlateData has already been applied when the load fails.
  for (const Case& c : std::vector<Case>{
           {"no server", {Blk("Data", DBParams()), Blk("PlateData", PlateParams("P"))}, "old"},
           {"data without speed", {Str("ServerID", "S"), Blk("Data", noSpeed), Blk("PlateData", PlateParams("P"))}, "old"},
           {"a list entry missing",
            {Str("ServerID", "S"), Blk("Data", DBParams()), Blk("PlateData", PlateParams("P")), Blk("Lists", {Int("CO", 1)})},
            "Ana"},
       }) {
    TCommCommandLPRQueryLicensePlateDataResponse response;
    response.PlateData.Owner = "old";
    // Each case must fail the load. Owner then shows how far the read got before stopping.
    EXPECT_FALSE(LoadCommand(response, Bytes(RawBlock(c.Params)))) << c.What;
    EXPECT_EQ(response.PlateData.Owner, c.Owner) << c.What;
  }

  // A registration reply whose result does not load leaves "Data" untouched.
  TCommCommandLPRConfiguration configuration;
  configuration.Data.Name = "kept";
  // The block has no RegistrationError, so the load fails, and Data keeps its old Name even though
  // a valid Data block was present.
  EXPECT_FALSE(LoadCommand(configuration, Bytes(RawBlock({Blk("Data", ConfigurationParams())}))));
  EXPECT_EQ(configuration.Data.Name, "kept");
  // The plate list reply carries no registration result; the list reply does.
  TCommCommandLPRListLicensePlates plates;
  core::TCommParams platesParams;
  // Saving the plates reply shows it has no RegistrationError, so loading an empty block into it
  // is accepted.
  plates.SaveParams(platesParams);
  EXPECT_FALSE(platesParams.ParamExists("RegistrationError"));
  EXPECT_TRUE(LoadCommand(plates, Bytes(RawBlock({}))));
  TCommCommandLPRList list;
  // The list reply requires RegistrationError, so a block with only Data fails.
  EXPECT_FALSE(LoadCommand(list, Bytes(RawBlock({Blk("Data", VIPListParams(true))}))));

  // A plate event value that does not inflate.
  TCommCommandSetLPREvent event;
  // A plain block where a zlib stream is expected fails the load.
  EXPECT_FALSE(LoadCommand(event, Bytes(RawBlock({Raw("Data", RawBlock(EventParams(true)))}))));
}

TEST_F(LPRCommands, TheClassFormWritesEnumerationsByName) {
  TCommCommandSetLPRConfigurationRealTimeMonitorResponse response;
  response.ResponseCode = lmrNoRights;
  // The class form writes the enumeration as its name text, and the load maps that text back to
  // the value.
  EXPECT_EQ(V(CommandBlock(response)), RawBlock({Str("ResponseCode", "lmrNoRights")}));
  TCommCommandSetLPRConfigurationRealTimeMonitorResponse responseBack;
  ASSERT_TRUE(LoadCommand(responseBack, CommandBlock(response)));
  EXPECT_EQ(responseBack.ResponseCode, lmrNoRights);

  TCommCommandSetLPRConfigurationObjectsRights rights;
  rights.LPRConfigurations = "Gate LPR";
  rights.RegistrationAction = model::tdNegar;
  rights.ObjectType = model::soLPRConfiguration;
  rights.Selected = "ops";
  EXPECT_EQ(V(CommandBlock(rights)), RawBlock({Str("LPRConfigurations", "Gate LPR"), Str("RegistrationAction", "tdNegar"),
                                               Str("ObjectType", "soLPRConfiguration"), Str("Selected", "ops")}));

  TCommCommandLPRQueryLicensePlateData query;
  query.Code = 41;
  query.SurroundingCameraResizeType = model::rsSizeTo;
  query.SurroundingCameraQuality = 70;
  // Fields left unset are still written: the images flag as false text, width and height as 0.
  EXPECT_EQ(V(CommandBlock(query)),
            RawBlock({Int("Code", 41), BoolText("SurroundingCameraImages", false), Str("SurroundingCameraResizeType", "rsSizeTo"),
                      Int("SurroundingCameraWidth", 0), Int("SurroundingCameraHeight", 0), Int("SurroundingCameraQuality", 70)}));

  TCommCommandLPRPlateCategoryGroupOK ok;
  ok.ClientID = 3;
  ok.RegistrationStatus = crDuplicatedID;
  ok.DuplicatedID = "7";
  // DuplicatedIDCategory is never set but is written last, as an empty string.
  EXPECT_EQ(V(CommandBlock(ok)), RawBlock({Int("ClientID", 3), Str("RegistrationStatus", "crDuplicatedID"),
                                           Str("DuplicatedID", "7"), Str("DuplicatedIDCategory", "")}));

  // A reply with a field of its own writes it before its base's result.
  TCommCommandLPRListOK listOK;
  listOK.ClientID = 9;
  listOK.RegistrationError = model::reErrorSavingObject;
  // ClientID comes before the base's RegistrationError, which here is the name text, unlike the
  // own form's number.
  EXPECT_EQ(V(CommandBlock(listOK)), RawBlock({Int("ClientID", 9), Str("RegistrationError", "reErrorSavingObject")}));

  TCommCommandModifyRecognizedLPRPlateOK modified;
  modified.Code = 41;
  modified.NewPlate = "ABC1D24";
  modified.Result = model::reObjectNotFound;
  // The unset OldPlate is written as an empty string between Code and NewPlate.
  EXPECT_EQ(V(CommandBlock(modified)), RawBlock({Int("Code", 41), Str("OldPlate", ""), Str("NewPlate", "ABC1D24"),
                                                 Str("Result", "reObjectNotFound")}));

  TCommCommandSetLPRConfigurationsEnginePlateAttributes attributes;
  attributes.LPRConfigurations = "Gate LPR";
  attributes.Data.UseCharMask = true;
  attributes.Data.CharMask = "LLLNLNN";
  // Only UseCharMask and CharMask are set. The other four fields follow at false and 0.
  EXPECT_EQ(V(CommandBlock(attributes)),
            RawBlock({Str("LPRConfigurations", "Gate LPR"),
                      Blk("Data", {BoolText("UseCharMask", true), Str("CharMask", "LLLNLNN"), BoolText("CharMaskDiscard", false),
                                   BoolText("UseCharCount", false), Int("CharCountMin", 0), Int("CharCountMax", 0)})}));

  TCommCommandSetLPRConfigurationsEngineOptions options;
  // The numbers in the expected block are what SetDefaults leaves. LPRConfigurations is unset and
  // so written empty.
  options.Data.SetDefaults();
  EXPECT_EQ(V(CommandBlock(options)),
            RawBlock({Str("LPRConfigurations", ""),
                      Blk("Data", {BoolText("TriggerUnrecognizedLicensePlates", false),
                                   Blk("RetriggerPlates", {Int("RetriggerHoldoff", 60), Int("RetriggerHoldoffSimilarity", 15)}),
                                   Blk("Advanced", {Int("PlateSimilarityRatio", 50), Int("PlateGroupTimeClose", 1000),
                                                    Int("PlateGroupTimeMax", 1500), Int("PlatePositionMarginH", 5),
                                                    Int("PlatePositionMarginV", 5), Int("MotionSensitivity", 80)})})}));

  TCommCommandLPRZoneSubscribe subscribe;
  subscribe.DUID = core::TDUID::CreateNew(kGroupText);
  // A DUID created from kGroupText is written back as the same text.
  EXPECT_EQ(V(CommandBlock(subscribe)), RawBlock({Str("DUID", kGroupText)}));

  TCommCommandLPRZoneVehicleIn vehicle;
  vehicle.Data = ZoneStay("abc1", 2);
  // The vehicle-in record uses the same layout as each zone list record, but as a plain Data block
  // rather than a compressed list.
  EXPECT_EQ(V(CommandBlock(vehicle)),
            RawBlock({Blk("Data", {Int("RecordINCode", 3), Str("DUID", kNoID), Str("LicensePlateCode", ""),
                                   Str("LicensePlate", "abc1"), Str("Reason", "hrNormalOpen"),
                                   Blk("RecordIN", MovementParams(2, kGroupText, -23.5f)),
                                   Blk("RecordOUT", MovementParams(0, kNoID, 0))})}));
}

}  // namespace
}  // namespace sentrova::recognition
