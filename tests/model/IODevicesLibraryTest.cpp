/*
 * Checks I/O device configuration records, status records and their commands against blocks built
 * by hand. A fixture installs an empty in-memory registry store for each test, so credentials are
 * enciphered with the built-in passphrase. That keeps the "GUS" and "GSE" values in the expected
 * block the same on each run. Table-driven cases remove required and optional keys, or add keys in
 * older forms. They then check which fields were read before a required key stopped the read and
 * which kept their preset values.
 */
#include "model/IODevicesLibrary.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/GeneralHelpers.h"
#include "platform/Registry.h"
#include "tests/model/ModelTestSupport.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

// An older action text that names one receiver group.
std::string OlderActions(const std::string& group) { return Packed({"AR:" + Packed({"UGR:" + group})}); }

// The General fields are given in aggregate order, ending with the SSL and activate flags and the
// latitude and longitude. The connection user is enciphered on write, so the block's "GUS" differs
// from its text.
TIODeviceData Device() {
  TIODeviceData d;
  d.General = {"Box", "front", "Moxa", "E1214", "3.0", 6, 6, "10.0.0.5", 502, "segredo", "", true, true, -23.5f, -46.5f};
  d.IO.InputEvents = "ie";
  d.IO.InputPooling = 200;
  d.IO.InputTimeout = 1000;
  d.IO.IgnoreFirstState = true;
  d.IO.OutputActions = "oa";
  d.IO.VPorts.DigitalPortCount = 2;
  d.IO.VPorts.DigitalPortState = 0;
  d.Events.Communication.Failure.Activate = true;
  d.Events.Communication.Failure.FailureTime = 60;
  d.Events.Communication.Restored.TriggerOnFailureOnly = true;
  d.Schedulings.InputEvents = {7};
  return d;
}

// The exact key order Serialize must produce. "GUS" and "GSE" hold the enciphered user and empty
// secret, and both communication action keys hold a default TEventActions block. "SEV" carries the
// scheduling bytes as they are.
std::vector<RawParam> DeviceParams() {
  const core::TBytes actions = TEventActions().Serialize();
  return {
      {"GNO", kRawString, Text("Box")},
      {"GDE", kRawString, Text("front")},
      {"GFB", kRawString, Text("Moxa")},
      {"GMD", kRawString, Text("E1214")},
      {"GFM", kRawString, Text("3.0")},
      {"GNE", kRawInteger, LE32(6)},
      {"GNS", kRawInteger, LE32(6)},
      {"GIP", kRawString, Text("10.0.0.5")},
      {"GPT", kRawInteger, LE32(502)},
      {"GUS", kRawString, Text("16-EV1:9HMN3X4muw==")},
      {"GSE", kRawString, Text("4-EV1:")},
      {"GSL", kRawBoolean, {1}},
      {"GAT", kRawBoolean, {1}},
      {"GLA", kRawSingle, SingleBytes(-23.5f)},
      {"GLO", kRawSingle, SingleBytes(-46.5f)},
      {"IOE", kRawString, Text("ie")},
      {"IOP", kRawInteger, LE32(200)},
      {"IOT", kRawInteger, LE32(1000)},
      {"IFS", kRawBoolean, {1}},
      {"IOS", kRawString, Text("oa")},
      {"VPTDigitalPortCount", kRawInteger, LE32(2)},
      {"VPTDigitalPortState", kRawInteger, LE32(0)},
      {"EFV", kRawBoolean, {1}},
      {"EFFT", kRawInteger, LE32(60)},
      {"EFRT", kRawBoolean, {0}},
      {"EFEA", kRawBytes, {actions.begin(), actions.end()}},
      {"CRA", kRawBoolean, {0}},
      {"CRTF", kRawBoolean, {1}},
      {"CREV", kRawBytes, {actions.begin(), actions.end()}},
      {"SEV", kRawBytes, {7}},
  };
}

// The block of DeviceParams with the named keys left out and others added.
std::vector<std::uint8_t> DeviceBlock(const std::vector<std::string>& without = {},
                                      const std::vector<RawParam>& extra = {}) {
  // A key is dropped if its name matches any entry in the list.
  std::vector<RawParam> params;
  for (const RawParam& p : DeviceParams()) {
    bool drop = false;
    for (const std::string& name : without) drop = drop || p.Name == name;
    if (!drop) params.push_back(p);
  }
  // Extra keys go after all kept ones, so a replacement key moves to the end of the block.
  params.insert(params.end(), extra.begin(), extra.end());
  return RawBlock(params);
}

// The configuration cipher's passphrase comes from the registry: an empty
// store gives the built-in one.
class IODevices : public ::testing::Test {
protected:
  // Installs the empty in-memory store for each test's lifetime, so no stored passphrase overrides
  // the built-in one.
  platform::ScopedRegistryStore Scope{std::make_shared<platform::MemoryRegistryStore>()};
};

TEST_F(IODevices, TheDeviceBlockAndItsCredentialsEnciphered) {
  EXPECT_EQ(Device().Serialize(), DeviceBlock());
  TIODeviceData back;
  ASSERT_TRUE(back.Deserialize(DeviceBlock()));
  // The user name reads back as its text, so the enciphering is undone on read.
  EXPECT_EQ(back.General.ConnectionUser.AsString(), "segredo");
  EXPECT_EQ(back.General.Longitude, -46.5f);
  EXPECT_TRUE(back.General.Activate);
  EXPECT_EQ(back.IO.VPorts.DigitalPortCount, 2);
  EXPECT_EQ(back.Events.Communication.Failure.FailureTime, 60);
  EXPECT_TRUE(back.Events.Communication.Restored.TriggerOnFailureOnly);
  EXPECT_EQ(back.Schedulings.InputEvents, (core::TBytes{7}));

  // A plain user name from an older writer reads back unchanged.
  ASSERT_TRUE(back.Deserialize(DeviceBlock({"GUS"}, {{"GUS", kRawString, Text("admin")}})));
  EXPECT_EQ(back.General.ConnectionUser.AsString(), "admin");
}

TEST_F(IODevices, RequiredKeysStopTheReadOptionalOnesTakeTheirDefaults) {
  struct Case {
    const char* What;
    std::vector<std::string> Without;
    bool Result;
    std::string Name;
    std::string Address;  // "GIP", read just before "GPT"
    std::string User;  // "GUS", read just after "GPT"
    bool Activate;  // "GAT", read after "GLO"
    float Latitude;
  };
  // Each case presets the name, user and latitude. "GPT" and "GLO" are required: the keys read
  // before them hold block values, and those after keep presets or defaults. For example, without
  // "GPT" the address is read but "GUS" and "GLA" are not, so "stale" and 9.0 remain. "GNO" is
  // optional and reads as empty. Without "IOT" the whole general group has already loaded.
  for (const Case& c : std::vector<Case>{
           {"no GPT", {"GPT"}, false, "Box", "10.0.0.5", "stale", false, 9.0f},
           {"no GLO: GAT is never reached", {"GLO"}, false, "Box", "10.0.0.5", "segredo", false, -23.5f},
           {"no GNO", {"GNO"}, true, "", "10.0.0.5", "segredo", true, -23.5f},
           {"no IOT", {"IOT"}, false, "Box", "10.0.0.5", "segredo", true, -23.5f},
       }) {
    TIODeviceData d;
    d.General.Name = "stale";
    d.General.ConnectionUser = "stale";
    d.General.Latitude = 9.0f;
    EXPECT_EQ(d.Deserialize(DeviceBlock(c.Without)), c.Result) << c.What;
    EXPECT_EQ(d.General.Name, c.Name) << c.What;
    EXPECT_EQ(d.General.ConnectionAddress, c.Address) << c.What;
    EXPECT_EQ(d.General.ConnectionUser.AsString(), c.User) << c.What;
    EXPECT_EQ(d.General.Activate, c.Activate) << c.What;
    EXPECT_EQ(d.General.Latitude, c.Latitude) << c.What;
  }

  TIODeviceData d;
  // The virtual-port keys and "GSL" are optional. Their defaults (count 0, state 1, SSL off)
  // replace the preset values rather than leaving them.
  d.IO.VPorts.DigitalPortCount = 5;
  d.General.ConnectionUseSSL = true;
  ASSERT_TRUE(d.Deserialize(DeviceBlock({"VPTDigitalPortCount", "VPTDigitalPortState", "GSL"})));
  EXPECT_EQ(d.IO.VPorts.DigitalPortCount, 0);
  EXPECT_EQ(d.IO.VPorts.DigitalPortState, 1);
  EXPECT_FALSE(d.General.ConnectionUseSSL);
}

TEST_F(IODevices, CommunicationActionsInTheirCurrentAndOlderForms) {
  TEventActions current;
  current.Receivers.UserGroups = "current";
  const core::TBytes currentBlock = current.Serialize();
  const std::vector<std::uint8_t> currentBytes(currentBlock.begin(), currentBlock.end());
  struct Case {
    const char* What;
    std::vector<std::string> Without;
    std::vector<RawParam> Extra;
    bool Result;
    std::string Failure;
    std::string Restored;
  };
  for (const Case& c : std::vector<Case>{
           {"older failure text only",
            {"EFEA"},
            {{"EFA", kRawString, Text(core::CompressText(OlderActions("older")))}},
            true, "older", ""},
           {"both forms: the current block wins",
            {"EFEA"},
            {{"EFEA", kRawBytes, currentBytes}, {"EFA", kRawString, Text(core::CompressText(OlderActions("older")))}},
            true, "current", ""},
           {"restored as a String: the older text",
            {"CREV"},
            {{"CREV", kRawString, Text(core::CompressText(OlderActions("older")))}},
            true, "", "older"},
           {"restored as Bytes: the current form", {"CREV"}, {{"CREV", kRawBytes, currentBytes}}, true, "", "current"},
           {"an older text that does not convert",
            {"EFEA"},
            {{"EFA", kRawString,
              Text(core::CompressText(Packed({"SA:" + Packed({"AT:1", "DSA:" + Packed({"CO:1", "REG0:" + Packed({"NO:b", "ID:1"})})})})))}},
            false, "", ""},
       }) {
    TIODeviceData d;
    EXPECT_EQ(d.Deserialize(DeviceBlock(c.Without, c.Extra)), c.Result) << c.What;
    EXPECT_EQ(d.Events.Communication.Failure.EventActions.Receivers.UserGroups, c.Failure) << c.What;
    EXPECT_EQ(d.Events.Communication.Restored.EventActions.Receivers.UserGroups, c.Restored) << c.What;
  }
}

TEST_F(IODevices, StatusRecordsAndTheirCommands) {
  // Port states are written one key each, "IOPort0" to "IOPort2", between the times and
  // "SchedulingState".
  TIODeviceStatusData status{"Box", "front", "E1214", true, "10.0.0.5", 100, 5, {"0", "1", "x"}, 2};
  const auto block = RawBlock({{"Name", kRawString, Text("Box")},
                               {"Description", kRawString, Text("front")},
                               {"Model", kRawString, Text("E1214")},
                               {"Working", kRawBoolean, {1}},
                               {"IPAddress", kRawString, Text("10.0.0.5")},
                               {"ActiveTime", kRawInt64, LE64(100)},
                               {"InactivityTime", kRawInt64, LE64(5)},
                               {"IOPort0", kRawString, Text("0")},
                               {"IOPort1", kRawString, Text("1")},
                               {"IOPort2", kRawString, Text("x")},
                               {"SchedulingState", kRawInteger, LE32(2)}});
  EXPECT_EQ(status.Serialize(), block);

  TCommCommandIODevicesStatus command;
  command.Status->Add(status);
  EXPECT_EQ(CommandBlock(command),
            RawBlock({{"Status", kRawBytes, RawBlock({{"CO", kRawInteger, LE32(1)}, {"REC0", kRawBytes, block}})}}));

  // Without the third port state the status does not load: the ports before it were read.
  TIODeviceStatusData partial;
  // "IOPort2" is missing, so the read stops after reading the first two ports, and
  // "SchedulingState", read later, stays 0.
  EXPECT_FALSE(partial.Deserialize(RawBlock({{"Name", kRawString, Text("Box")},
                                             {"Description", kRawString, Text("")},
                                             {"Model", kRawString, Text("")},
                                             {"Working", kRawBoolean, {1}},
                                             {"IPAddress", kRawString, Text("")},
                                             {"ActiveTime", kRawInt64, LE64(1)},
                                             {"InactivityTime", kRawInt64, LE64(1)},
                                             {"IOPort0", kRawString, Text("a")},
                                             {"IOPort1", kRawString, Text("b")},
                                             {"SchedulingState", kRawInteger, LE32(2)}})));
  EXPECT_EQ(partial.IOPortStates[1], "b");
  EXPECT_EQ(partial.SchedulingState, 0);

  TCommCommandSetIODeviceData set;
  set.Data = Device();
  EXPECT_EQ(CommandBlock(set), RawBlock({{"Data", kRawBytes, DeviceBlock()}}));  // no "RegistrationError"
  TCommCommandIODeviceData back;
  EXPECT_TRUE(LoadCommand(back, RawBlock({{"Data", kRawBytes, DeviceBlock()}})));
  EXPECT_FALSE(LoadCommand(back, RawBlock({})));  // an empty device block misses its required keys

  TCommCommandIODeviceOK ok;
  // The OK reply writes "RegistrationError" as the string "reNone", not as an integer.
  EXPECT_EQ(CommandBlock(ok), RawBlock({{"RegistrationError", kRawString, Text("reNone")}}));
}

}  // namespace
}  // namespace sentrova::model
