/*
 * Pairs each record builder with the parameter list its serialiser is expected to write, so a test
 * can compare RawBlock of the list with the record's own block. A field a builder leaves unset
 * must appear in its list at the record's starting value for a pair to match, so the pairs also
 * fix those defaults. Two writing styles appear. ConfigurationParams and PlateParams carry
 * Booleans as True or False text and enumerations by name. EventParams, CategoryParams and
 * DBParams use typed Booleans and integers. Some makers take an argument (a plate, an ID, the
 * Activate flag, the plate-list part) so one pair covers variants.
 */
#pragma once
// Filled configuration records and their blocks written by hand with the
// independent block writer, shared by the record tests and the command tests
// that carry the records.

#include <string>
#include <vector>

#include "recognition/records/LPRLibrary.h"
#include "tests/recognition/RecognitionTestSupport.h"

namespace sentrova::testing::recognition_support {

using namespace sentrova::recognition;

// The configuration cipher's text of "segredo" under the built-in passphrase.
inline const char* const kSegredoEV1 = "16-EV1:9HMN3X4muw==";

// A read-plate row with every value typed: a DateTime double, single-precision coordinates and a
// typed Boolean for JPEGImagePresent. No object builder stands beside it, so the list alone is the
// expected content. Latitude -23.5 and Longitude -46.25 are exact in single precision, so no
// rounding enters the expected bytes.
inline std::vector<RawParam> DBParams() {
  return {Int("Code", 41), Date("DateTime", 45001.75), Str("LicensePlateCode", "ABC"), Str("LicensePlate", "ABC1D23"),
          Str("Camera", "Gate"), Raw("LicensePlateMetadata", {1, 2}), Raw("JPEGImage", {0xFF, 0xD8}),
          Bool("JPEGImagePresent", true), Str("LPRConfiguration", "Gate LPR"), Str("Country", "BR"),
          Int("PlateColor", 255), Int("BackgroundColor", 0xFFFFFF), Sgl("Latitude", -23.5f), Sgl("Longitude", -46.25f),
          Str("Category", "staff"), Str("PlateLists", "Staff,VIP"), Str("PlatewiseData", "{}"), Str("PlateOwner", "Ana"),
          Str("PlateRemarks", "r"), Int("Speed", 42), Str("VehicleType", "car"), Str("Manufacturer", "VW"),
          Int("VehicleColor", 7), Str("VehicleModel", "Gol"), Str("VehicleYear", "2019")};
}

// Actions by the record serialiser (a field of a record it writes).
inline std::vector<RawParam> NoActions() {
  // An action list with no actions: Actions is an empty byte value and Receivers is a nested block
  // whose two strings are empty. Both the Failure and the Restored entries of ConfigurationParams
  // carry it.
  return {Raw("Actions", {}), Blk("Receivers", {Str("UserGroups", ""), Str("Users", "")})};
}

// Sets only the fields under test. Everything else in ConfigurationParams must come out at the
// record's starting values for the pair to match. This covers Description, MediaProfile, Network,
// the UseSSL and APIKey of ServerData, OperationSchedule, the rights strings and the Activate and
// Retrigger flags.
inline TLPRConfigurationData ConfigurationData() {
  TLPRConfigurationData data;
  data.Active = true;
  data.Name = "Gate LPR";
  data.Camera = "Gate";
  data.ProcessingType = lpEdgeServer;
  data.ServerData.Engine = lprOpenALPR;
  data.ServerData.Activation.ActivationType = laConditionalByPreset;
  data.ServerData.Activation.ActivationByPreset.Preset = 3;
  // Positional initialisation: the eight values fill EdgeServerData in the order its block lists
  // them, ServerType through CameraID. Changing the record's field order changes where each value
  // lands. User and Password both hold segredo, and the block expects the same cipher text
  // kSegredoEV1 for each. The cipher must therefore give equal text for equal input under the
  // fixture's passphrase.
  data.EdgeServerData = {"Sentrova Edge LPR", "3.0", "10.0.0.9", 8443, true, core::TSafeString("segredo"),
                         core::TSafeString("segredo"), "cam-7"};
  // EngineData is expected back as the same three raw bytes.
  data.EngineData = {1, 2, 3};
  // FailureTime 30 is the only value set under Events. It is written as an integer, while the
  // Activate and Retrigger flags beside it come out as text.
  data.Events.Communication.Failure.FailureTime = 30;
  return data;
}

// The block of ConfigurationData (under an empty in-memory registry).
inline std::vector<RawParam> ConfigurationParams() {
  // Nested records become Blk values in the record's field order. Enumerations are written by
  // name, such as lpEdgeServer for ProcessingType and laConditionalByPreset for ActivationType,
  // and Booleans as True or False text.
  return {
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
  };
}

// Starts from SetDefaults, so fields it does not touch, such as TriggerOverSpeed and
// TriggerOverSpeedValue, must hold what EventParams expects for them (false and 1).
inline TLPREventData EventData() {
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
  return event;
}

// The hand-keyed form of EventData: Booleans are typed and enumerations are integers, so
// lelTriggerWhenNotFound goes as 1, exlTriggerOnlyExpiredPlates as 2 and ccHigh as 3. Activate is
// an argument because EventData leaves it false, while a caller may need the block of an event
// switched on. Receivers go flat, as ReceiversUserGroups and ReceiversUsers, not as the nested
// Receivers block of NoActions. Only Platewise keeps text Booleans.
inline std::vector<RawParam> EventParams(bool activate) {
  return {Str("Name", "VIP at gate"), Str("Description", ""), Raw("LPRConfigurations", StringArray({"Gate LPR"})),
          Raw("LPRLists", StringArray({"VIP"})), Int("EventLogic", 1), Bool("DoNotTriggerRepeatedPlates", true),
          Int("DoNotTriggerRepeatedPlatesSeconds", 30), Bool("TriggerOverSpeed", false), Int("TriggerOverSpeedValue", 1),
          Int("PlateExpirationLogic", 2), Int("MinimumReliability", 3), Bool("Activate", activate),
          Blk("Platewise", {BoolText("TriggerOnSuccess", true), BoolText("TriggerOnExpression", false), Str("Expression", "")}),
          Raw("Schedule", {4}),
          Blk("EventActions", {Raw("Actions", {}), Str("ReceiversUserGroups", "ops"), Str("ReceiversUsers", "")})};
}

// One category of a group. Value is "staff " followed by the ID, for example "staff 2" for ID "2",
// and the character count is fixed at 1 for every category.
inline std::vector<RawParam> CategoryParams(const std::string& id, bool extract, std::int32_t start) {
  return {Str("ID", id), Str("Value", "staff " + id), Bool("AdvancedActivatePlateCodeExtraction", extract),
          Int("AdvancedPlateCodeStartPos", start), Int("AdvancedPlateCodeCharCount", 1)};
}

// Category a turns extraction on with start position 4 and leaves its character count unset.
// Category b sets none of the three. CategoryGroupParams therefore matches only if the record
// starts these fields at false, 1 and 1.
inline TLPRPlateCategoryGroupData CategoryGroup() {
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
  return group;
}

// Categories are written as CategoryCount followed by Category0, Category1 and so on, numbered
// from zero in the vector's order. The count 2 must agree with the two blocks that follow.
inline std::vector<RawParam> CategoryGroupParams() {
  return {Str("Name", "Staff"), Str("Description", "d"), Int("CategoryCount", 2),
          Blk("Category0", CategoryParams("1", true, 4)), Blk("Category1", CategoryParams("2", false, 1))};
}

// The aggregate order is LicensePlate, Owner, Remarks, ActivateExpiration and the two expiration
// dates, which matches PlateParams field by field.
inline TLPRPlateData PlateData(const std::string& plate) { return {plate, "Ana", "", true, 45000, 45365}; }

// The expiration dates go as plain doubles (Dbl), not as the DateTime type DBParams uses, and
// ActivateExpiration goes as text.
inline std::vector<RawParam> PlateParams(const std::string& plate) {
  return {Str("LicensePlate", plate), Str("Owner", "Ana"), Str("Remarks", ""), BoolText("ActivateExpiration", true),
          Dbl("ExpirationStartDate", 45000), Dbl("ExpirationEndDate", 45365)};
}

// Fields left unset here (PlateOwner, PlateRemarks, PlateColor, CategoryGroupName, Category,
// PlatewiseData, Manufacturer, VehicleModel, VehicleYear) are expected as empty strings or zero in
// MonitorParams.
inline TLPRRealtimeMonitorData MonitorData() {
  TLPRRealtimeMonitorData read;
  read.DateTime = 45001.5;
  read.LicensePlateID = "7";
  read.LicensePlate = "ABC1D23";
  // Reliability is held and written as the text ccHigh, unlike the integer 3 the event record
  // writes for MinimumReliability.
  read.Reliability = "ccHigh";
  read.CameraName = "Gate";
  // Given as left, top, right and bottom, so the block carries Left 10, Top 20, Right 110 and
  // Bottom 50.
  read.PlateLocation = {10, 20, 110, 50};
  read.JPEGImage = {0xFF};
  read.Country = "BR";
  read.BackgroundColor = 0xFFFFFF;
  read.RecordCode = 41;
  // 61.5 is exact in single precision, so this float and the double 61.5 in MonitorParams agree
  // after widening.
  read.Speed = 61.5f;
  // The order is not sorted by key, so MonitorLists expecting VIP, Staff, Blocked requires the
  // writer to keep the order given here.
  read.PlateLists = {{"VIP", 1}, {"Staff", 2}, {"Blocked", 3}};
  read.VehicleType = "car";
  read.VehicleColor = 3;
  // Latitude then longitude, expected as the singles Lat and Lng inside a Coordinates block.
  read.Coordinates = {-23.5f, -46.25f};
  return read;
}

// What MonitorData writes in the place of its plate lists.
inline std::vector<RawParam> MonitorLists() {
  // PlateListsCount comes first, then one block per list, PlateList0 to PlateList2. Each block
  // holds a Key string and a Value integer.
  return {Int("PlateListsCount", 3), Blk("PlateList0", {Str("Key", "VIP"), Int("Value", 1)}),
          Blk("PlateList1", {Str("Key", "Staff"), Int("Value", 2)}),
          Blk("PlateList2", {Str("Key", "Blocked"), Int("Value", 3)})};
}

// The block of MonitorData with lists in the place of its plate lists.
inline std::vector<RawParam> MonitorParams(const std::vector<RawParam>& lists) {
  std::vector<RawParam> params{Dbl("DateTime", 45001.5), Str("LicensePlateID", "7"), Str("LicensePlate", "ABC1D23"),
                               Str("Reliability", "ccHigh"), Str("CameraName", "Gate"),
                               Blk("PlateLocation", {Int("Left", 10), Int("Top", 20), Int("Right", 110), Int("Bottom", 50)}),
                               Str("PlateOwner", ""), Str("PlateRemarks", ""), Raw("JPEGImage", {0xFF}), Str("Country", "BR"),
                               Int("PlateColor", 0), Int("BackgroundColor", 0xFFFFFF), Str("CategoryGroupName", ""),
                               Str("Category", ""), Int("RecordCode", 41), Dbl("Speed", 61.5), Str("PlatewiseData", "")};
  // The plate-list part sits between PlatewiseData and VehicleType. Taking it as an argument lets
  // a caller expect a block whose list part differs, such as an empty vector, while the rest stays
  // the same.
  params.insert(params.end(), lists.begin(), lists.end());
  const std::vector<RawParam> tail{Str("VehicleType", "car"), Str("Manufacturer", ""), Str("VehicleModel", ""),
                                   Str("VehicleYear", ""), Int("VehicleColor", 3),
                                   Blk("Coordinates", {Sgl("Lat", -23.5f), Sgl("Lng", -46.25f)})};
  params.insert(params.end(), tail.begin(), tail.end());
  return params;
}

}  // namespace sentrova::testing::recognition_support
