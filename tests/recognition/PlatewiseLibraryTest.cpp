/*
 * Checks how the Platewise commands and records are written to a command block and read back.
 * Catalogue services and their fields are flattened into prefixed names such as
 * "0Fields1FieldName", with counts in front. Configuration records carry their identifier as raw
 * bytes, while the delete command carries it as text. Settings, status and answer commands use
 * nested blocks. Loads that are cut short are checked too: they fail but keep the items already
 * made. A sorted configuration list is checked for order by service name.
 */
#include "recognition/records/PlatewiseLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/recognition/RecognitionTestSupport.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::recognition_support;

// Returns one field's ten values in the order the encoder writes them, each name prefixed with r.
// For example, r "0Fields1" gives "0Fields1FieldName" through "0Fields1FieldLabel"; the bounds 1
// and 65535 must match Field below.
std::vector<RawParam> FieldParams(const std::string& r, const std::string& name, std::int32_t type,
                                  const std::string& options, bool sensitive) {
  return {Str(r + "FieldName", name),     Str(r + "FieldDescription", name + " of the service"),
          Int(r + "FieldType", type),     Int(r + "FieldMaxValue", 65535),
          Int(r + "FieldMinValue", 1),    Str(r + "FieldDefault", ""),
          Str(r + "FieldOptions", options), Bool(r + "FieldMultiline", false),
          Bool(r + "FieldSensitive", sensitive), Str(r + "FieldLabel", name)};
}

std::unique_ptr<TPlatewiseServiceFieldJSON> Field(const std::string& name, TTypeKind type,
                                                  const core::TStringArray& options, bool sensitive) {
  auto field = std::make_unique<TPlatewiseServiceFieldJSON>();
  field->FFieldName = name;
  field->FFieldDescription = name + " of the service";
  field->FFieldType = type;
  field->FFieldMinValue = 1;
  field->FFieldMaxValue = 65535;
  field->FFieldOptions = options;
  field->FFieldSensitive = sensitive;
  field->FFieldLabel = name;
  return field;
}

// Returns one service under index prefix "0": 1 count, 5 service values, 10 values per field for
// two fields, and a camera count of 0. That makes 27 values in all, the figure the second test
// relies on.
std::vector<RawParam> CatalogueParams() {
  std::vector<RawParam> params{Int("Count", 1), Str("0ServiceType", "stDetecta"), Str("0ServiceName", "Detecta"),
                               Bool("0RequireImage", true), Bool("0MultipleInstances", false), Int("0FieldsCount", 2)};
  for (const RawParam& p : FieldParams("0Fields0", "Mode", tkEnumeration, "A,B,C", false)) params.push_back(p);
  for (const RawParam& p : FieldParams("0Fields1", "Password", tkUString, "", true)) params.push_back(p);
  params.push_back(Int("0CamerasCount", 0));
  return params;
}

TEST(PlatewiseCatalogue, OneServiceWithTwoFieldsFlatInTheCommandsBlock) {
  TCommCommandPlatewiseServices command;
  auto service = std::make_unique<TPlatewiseServiceJSON>();
  service->FServiceType = "stDetecta";
  service->FServiceName = "Detecta";
  service->FRequireImage = true;
  service->FFields.push_back(Field("Mode", tkEnumeration, {"A", "B", "C"}, false));
  service->FFields.push_back(Field("Password", tkUString, {}, true));
  command.Data->FItems.push_back(std::move(service));
  EXPECT_EQ(V(CommandBlock(command)), RawBlock(CatalogueParams()));

  TCommCommandPlatewiseServices back;
  ASSERT_TRUE(LoadCommand(back, CommandBlock(command)));
  ASSERT_EQ(back.Data->FItems.size(), 1u);
  const TPlatewiseServiceJSON& read = *back.Data->FItems[0];
  ASSERT_EQ(read.FFields.size(), 2u);
  EXPECT_EQ(read.FFields[0]->FFieldOptions, (core::TStringArray{"A", "B", "C"}));
  EXPECT_EQ(read.FFields[0]->FFieldType, tkEnumeration);
  EXPECT_TRUE(read.FFields[1]->FFieldSensitive);
  EXPECT_TRUE(read.FCamera.empty());

  // A required count or value missing fails the load; the services made stay.
  struct Case {
    const char* What;
    std::string Drop;
    std::size_t Services;
  };
  // Drop names the single value left out, and Services is how many services the failed load must
  // leave. The service is made before its fields, so losing a field's minimum still leaves 1;
  // losing "Count" leaves 0.
  for (const Case& c : std::vector<Case>{{"no fields count", "0FieldsCount", 1},
                                         {"no camera count", "0CamerasCount", 1},
                                         {"no minimum", "0Fields1FieldMinValue", 1},
                                         {"no count", "Count", 0}}) {
    std::vector<RawParam> params;
    for (const RawParam& p : CatalogueParams()) {
      if (p.Name != c.Drop) params.push_back(p);
    }
    // back is reused for every case, and each expected size stays 1 or 0 rather than growing, so a
    // load replaces the items of the load before it.
    EXPECT_FALSE(LoadCommand(back, Bytes(RawBlock(params)))) << c.What;
    EXPECT_EQ(back.Data->FItems.size(), c.Services) << c.What;
  }
  // A count beyond the announced-count ceiling is refused before anything is made.
  EXPECT_FALSE(LoadCommand(back, Bytes(RawBlock({Int("Count", 1 << 30)}))));
  EXPECT_TRUE(back.Data->FItems.empty());
}

// Counts larger than the entries that follow, and than the values of the whole
// block, but within the announced-count ceiling: the entries
// are made one by one, the load answers false at the first that is missing,
// and those made until then (that one included, empty) stay.
TEST(PlatewiseCatalogue, ACountLargerThanItsEntriesKeepsTheEntriesThatAreThere) {
  // Takes the list by value and rewrites every value with the given name as an Integer, leaving
  // the catalogue itself unchanged.
  const auto replaced = [](std::vector<RawParam> params, const std::string& name, std::int32_t value) {
    for (RawParam& p : params) {
      if (p.Name == name) p = Int(name, value);
    }
    return params;
  };
  TCommCommandPlatewiseServices back;
  // Forty services announced in a block of 27 values, one written.
  EXPECT_FALSE(LoadCommand(back, Bytes(RawBlock(replaced(CatalogueParams(), "Count", 40)))));
  ASSERT_EQ(back.Data->FItems.size(), 2u);
  EXPECT_EQ(back.Data->FItems[0]->FServiceName, "Detecta");
  ASSERT_EQ(back.Data->FItems[0]->FFields.size(), 2u);
  EXPECT_EQ(back.Data->FItems[0]->FFields[1]->FFieldName, "Password");
  EXPECT_EQ(back.Data->FItems[1]->FServiceName, "");
  EXPECT_TRUE(back.Data->FItems[1]->FFields.empty());

  // Forty fields announced, two written: the two are read, the third is made
  // and fails, and the service's cameras are never reached.
  EXPECT_FALSE(LoadCommand(back, Bytes(RawBlock(replaced(CatalogueParams(), "0FieldsCount", 40)))));
  ASSERT_EQ(back.Data->FItems.size(), 1u);
  const TPlatewiseServiceJSON& read = *back.Data->FItems[0];
  ASSERT_EQ(read.FFields.size(), 3u);
  EXPECT_EQ(read.FFields[0]->FFieldOptions, (core::TStringArray{"A", "B", "C"}));
  EXPECT_EQ(read.FFields[1]->FFieldName, "Password");
  EXPECT_TRUE(read.FFields[1]->FFieldSensitive);
  EXPECT_EQ(read.FFields[2]->FFieldName, "");
}

// The expected record block: the identifier as raw bytes, and each field as its own sub-block
// whose Sensitive flag is written as text. LPR configurations are flattened as "LPRConfigs0..."
// with their own fields count.
std::vector<std::uint8_t> ConfigBlock(const std::vector<std::uint8_t>& duid) {
  const auto field = [](const std::string& key, const std::string& value, bool sensitive) {
    return RawBlock({Str("Key", key), Str("Value", value), BoolText("Sensitive", sensitive)});
  };
  return RawBlock({Raw("ServiceDUID", duid), Str("ServiceType", "stDetecta"), Str("ServiceName", "Detecta"),
                   Int("FieldsCount", 2), Raw("Fields0", field("Host", "10.0.0.1", false)),
                   Raw("Fields1", field("Password", "x", true)), Int("LPRConfigsCount", 1),
                   Str("LPRConfigs0LPRConfig", "Gate LPR"), Int("LPRConfigs0FieldsCount", 1),
                   Raw("LPRConfigs0Fields0", field("Lane", "2", false)), Bool("Activated", true)});
}

TEST(PlatewiseConfigData, TheIdentifierTravelsAsBytesHereAndAsTextInTheDeleteCommand) {
  const core::TDUID id = core::TDUID::CreateNew("0B13C700-0000-0000-0000-F17735000001");
  const core::TBytes idBytes = id.ToBytes();
  TPlatewiseConfigData data;
  data.ServiceDUID = id;
  data.ServiceType = "stDetecta";
  data.ServiceName = "Detecta";
  data.Fields = {{"Host", "10.0.0.1", false}, {"Password", "x", true}};
  data.LPRConfigs = {{"Gate LPR", {{"Lane", "2", false}}}};
  data.Activated = true;
  const auto expected = ConfigBlock(V(idBytes));
  TCommCommandPlatewiseSetConfigData set;
  set.Data = data;
  EXPECT_EQ(V(CommandBlock(set)), RawBlock({Raw("Data", expected)}));
  TCommCommandPlatewiseSetConfigData setBack;
  ASSERT_TRUE(LoadCommand(setBack, CommandBlock(set)));
  // The round trip is compared through Serialize, so every field of the record takes part.
  EXPECT_EQ(setBack.Data.Serialize(), data.Serialize());

  TCommCommandPlatewiseDelConfigData del;
  del.ServiceDUID = id;
  // The same identifier that the record writes as bytes is written here as its text form.
  EXPECT_EQ(V(CommandBlock(del)), RawBlock({Str("ServiceDUID", "0B13C700-0000-0000-0000-F17735000001")}));

  // Fifteen bytes: the empty identifier, and the record still reads.
  TPlatewiseConfigData shortId;
  // Fifteen bytes of value 7 are not taken as an identifier, yet the load still succeeds and the
  // values after it, such as the lane, are read.
  ASSERT_TRUE(shortId.Deserialize(Bytes(ConfigBlock(std::vector<std::uint8_t>(15, 7)))));
  EXPECT_TRUE(shortId.ServiceDUID.IsEmpty());
  EXPECT_EQ(shortId.LPRConfigs[0].Fields[0].Value, "2");
  // A configuration without its fields count, and a block that does not parse.
  TPlatewiseConfigData broken;
  // One LPR configuration is announced, but none of its values, including
  // "LPRConfigs0FieldsCount", follow.
  EXPECT_FALSE(broken.Deserialize(Bytes(RawBlock({Int("FieldsCount", 0), Int("LPRConfigsCount", 1)}))));
  EXPECT_FALSE(broken.Deserialize({0x04}));

  TCommCommandPlatewiseConfigDataList list;
  list.Data->Add(data);
  // A list is written as a block holding the count "CO" and entries "REC0", "REC1" and so on. Each
  // entry is the same raw record bytes as the set command's Data.
  EXPECT_EQ(V(CommandBlock(list)), RawBlock({Blk("Data", {Int("CO", 1), Raw("REC0", expected)})}));
  TCommCommandPlatewiseConfigDataList listBack;
  ASSERT_TRUE(LoadCommand(listBack, CommandBlock(list)));
  EXPECT_EQ(listBack.Data->Items(0).ServiceName, "Detecta");
}

TEST(PlatewiseCommands, SettingsAndStatusByClassAndTheirLists) {
  TCommCommandPlatewiseSettings settings;
  settings.Data.Host = "bridge.local";
  settings.Data.Port = 8632;
  settings.Data.Options.RequestsBuffer.MaxRequestTime = 30;
  settings.Data.Logs = {true, "/var/log", 7};
  // Booleans in the settings are written as text. The unset Path and Active still appear, as the
  // empty text and false.
  EXPECT_EQ(V(CommandBlock(settings)),
            RawBlock({Blk("Data", {Str("Host", "bridge.local"), Int("Port", 8632), BoolText("UseSSL", false),
                                   Blk("Options", {Blk("RequestsBuffer", {Int("MaxRequestTime", 30)})}), Str("Path", ""),
                                   Blk("Logs", {BoolText("Active", true), Str("Path", "/var/log"), Int("LogsDays", 7)}),
                                   BoolText("Active", false)})}));

  TCommCommandPlatewiseStatus status;
  // Unlike the configuration list, each status entry is a nested block, and its identifier is
  // written as text.
  status.StatusList->Add({core::TDUID::CreateNew("0B13C700-0000-0000-0000-F17735000001"), "stONE", "ONE", "Working"});
  EXPECT_EQ(V(CommandBlock(status)),
            RawBlock({Blk("StatusList", {Int("CO", 1), Blk("REC0", {Str("ServiceDUID", "0B13C700-0000-0000-0000-F17735000001"),
                                                                    Str("ServiceType", "stONE"), Str("ServiceName", "ONE"),
                                                                    Str("Status", "Working")})})}));
  TCommCommandPlatewiseStatus statusBack;
  ASSERT_TRUE(LoadCommand(statusBack, CommandBlock(status)));
  EXPECT_EQ(statusBack.StatusList->Items(0).Status, "Working");

  TCommCommandPlatewiseOK ok;
  ok.RegistrationError = model::reObjectNotFound;
  // The registration error is written as the name of its enumeration value.
  EXPECT_EQ(V(CommandBlock(ok)), RawBlock({Str("RegistrationError", "reObjectNotFound")}));
  TCommCommandPlatewiseSettingsResponse response;
  response.OK = true;
  EXPECT_EQ(V(CommandBlock(response)), RawBlock({BoolText("OK", true)}));
}

TEST(PlatewiseConfigData, AListSortsByServiceNameByLanguageRulesWithCase) {
  // Letters first, then accents, then case with lower case first; names that
  // differ only in case are two items.
  TPlatewiseConfigDataList list({core::loSorted});
  // The names are added out of order, and the list is made with loSorted, so Add places each one.
  for (const char* name : {"beta", "Alpha", "Zulu", "Ålpha", "alpha"}) {
    TPlatewiseConfigData data;
    data.ServiceName = name;
    list.Add(data);
  }
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Items(i).ServiceName);
  // "alpha" and "Alpha" both stay, and the accented name falls between "Alpha" and "beta".
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Alpha", "Ålpha", "beta", "Zulu"}));
}

}  // namespace
}  // namespace sentrova::recognition
