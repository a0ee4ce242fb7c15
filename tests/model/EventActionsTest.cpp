/*
 * Tests event actions in their current block form and in the older packed text. The record arrays
 * keep one record per action type, and they are written as a Count key plus Item1..ItemN blocks.
 * TEventActions writes the actions and the receivers, and each action type's data block has its
 * own defaults. The older text holds two-letter sections switched on by "AT:1"; Deserialize
 * converts them only when the new-format bytes are empty. The Item and Packed helpers build that
 * text by hand, and Convert runs the older path.
 */
#include "model/EventActions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CommParams.h"
#include "core/GeneralHelpers.h"
#include "model/EventsLibrary.h"
#include "tests/model/ModelTestSupport.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

// A packed string list written by hand: each item's length, "-", the item
// (the texts here are ASCII, so a length in characters is one in bytes).

std::string Item(const std::string& key, const std::string& value) { return key + ":" + value; }

// Fetches the records with GetActions, failing the calling test if that answers false.
TEventActionRecordArray Records(const TEventActions& actions) {
  TEventActionRecordArray records;
  EXPECT_TRUE(actions.GetActions(records));
  return records;
}

TEST(EventActions, ArraysCountFromOneAndTheContainerWritesThreeKeys) {
  TEventActionRecordArray records;
  SetEventActionRecord(records, eaShowObjects, {1}, {});
  SetEventActionRecord(records, eaRequestAck, {2}, {3});
  // A type already present is overwritten in place, so the order stays show objects, then request
  // acknowledge.
  SetEventActionRecord(records, eaShowObjects, {4}, {5});  // replaces, keeps its place
  ASSERT_EQ(records.size(), 2u);
  // Positions count from zero, with -1 for an absent type, while the written keys count from one.
  EXPECT_EQ(IndexOfEventActionType(records, eaRequestAck), 1);
  EXPECT_EQ(IndexOfEventActionType(records, eaPlaySound), -1);

  const auto item1 = RawBlock({{"ActionType", kRawString, Text("SHOW_OBJECTS")},
                               {"ActionData", kRawBytes, {4}},
                               {"Schedule", kRawBytes, {5}}});
  const auto item2 = RawBlock({{"ActionType", kRawString, Text("REQUEST_ACK")},
                               {"ActionData", kRawBytes, {2}},
                               {"Schedule", kRawBytes, {3}}});
  // Count first, then Item1 and Item2 in record order.
  const auto array = RawBlock({{"Count", kRawInteger, LE32(2)}, {"Item1", kRawBytes, item1}, {"Item2", kRawBytes, item2}});
  EXPECT_EQ(SerializeEventActionRecordArray(records), array);

  TEventActions actions;
  actions.SetActions(records);
  actions.Receivers = {"Operators", "ana"};
  // Receivers are written as two strings, user groups first and users second.
  const auto block = RawBlock({{"Actions", kRawBytes, array},
                               {"ReceiversUserGroups", kRawString, Text("Operators")},
                               {"ReceiversUsers", kRawString, Text("ana")}});
  EXPECT_EQ(actions.Serialize(), block);
  core::TCommParams prefixed;
  // SaveParams writes the same keys with the prefix in front, as EFEAReceiversUsers.
  actions.SaveParams(prefixed, "EFEA");
  EXPECT_TRUE(prefixed.ParamExists("EFEAReceiversUsers"));

  TEventActions back;
  // The stale value is cleared because Deserialize resets the object before reading a block that
  // has no receiver keys.
  back.Receivers.Users = "stale";
  ASSERT_TRUE(back.Deserialize(RawBlock({{"Actions", kRawBytes, array}})));
  EXPECT_EQ(back.Receivers.Users, "");  // the reader starts from the defaults
  const auto read = Records(back);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].ActionType, eaRequestAck);
  EXPECT_EQ(read[1].Schedule, (core::TBytes{3}));
}

TEST(EventActions, AnArrayReadStopsAtTheFirstMissingItemAndRefusesAHostileCount) {
  const auto item = RawBlock({{"ActionType", kRawString, Text("PLAY_SOUND")}});
  TEventActionRecordArray records;
  EXPECT_FALSE(DeserializeEventActionRecordArray(
      RawBlock({{"Count", kRawInteger, LE32(3)}, {"Item1", kRawBytes, item}, {"Item3", kRawBytes, item}}), records));
  ASSERT_EQ(records.size(), 3u);  // the count's size, the items from the missing one on empty
  EXPECT_EQ(records[0].ActionType, eaPlaySound);
  EXPECT_EQ(records[1].ActionType, eaNone);
  EXPECT_EQ(records[2].ActionType, eaNone);

  // A count this large answers false and clears the array.
  EXPECT_FALSE(DeserializeEventActionRecordArray(RawBlock({{"Count", kRawInteger, LE32(0x7FFFFFFF)}}), records));
  EXPECT_TRUE(records.empty());
  // A name outside the table reads as no action.
  ASSERT_TRUE(DeserializeEventActionRecordArray(
      RawBlock({{"Count", kRawInteger, LE32(1)}, {"Item1", kRawBytes, RawBlock({{"ActionType", kRawString, Text("play_sound")}})}}),
      records));
  EXPECT_EQ(records[0].ActionType, eaNone);
  EXPECT_EQ(EventActionTypeName(eaCreateTimer), "CREATE_TIMER");
  // A value outside the name table gives an empty name.
  EXPECT_EQ(EventActionTypeName(static_cast<TEventActionType>(19)), "");
}

TEST(EventActionData, BlocksAndDefaults) {
  TEventActionSendEmailData email;
  // The defaults written: one camera image, add playback link on, custom server port 8600, SMS
  // type 0.
  const auto emailBlock = RawBlock({
      {"EmailGroup", kRawString, Text("")},
      {"MessageText", kRawString, Text("")},
      {"AttachCameraImage", kRawBoolean, {0}},
      {"AttachCameraImageQuantity", kRawInteger, LE32(1)},
      {"AttachCameraImageCameras", kRawString, Text("")},
      {"AttachEventImage", kRawBoolean, {0}},
      {"Playback", kRawBytes,
       RawBlock({{"AddPlaybackLink", kRawBoolean, {1}},
                 {"CustomServer", kRawBytes,
                  RawBlock({{"UseCustomServer", kRawBoolean, {0}},
                            {"Address", kRawString, Text("")},
                            {"Port", kRawInteger, LE32(8600)},
                            {"AutoLogin", kRawBoolean, {0}},
                            {"Username", kRawString, Text("")},
                            {"Password", kRawString, Text("")}})}})},
      {"SMSType", kRawInteger, LE32(0)},
  });
  EXPECT_EQ(email.Serialize(), emailBlock);

  TEventActionPlaySoundData sound;
  // The defaults are Alarm01.wav, repeat type 0 and a play time of 5.
  EXPECT_EQ(sound.Serialize(), RawBlock({{"Filename", kRawString, Text("Alarm01.wav")},
                                         {"RepeatType", kRawInteger, LE32(0)},
                                         {"PlayTime", kRawInteger, LE32(5)}}));

  struct Case {
    const char* What;
    std::vector<std::uint8_t> Block;
    std::string Filename;
    std::int32_t PlayTime;
  };
  // PlayTime starts at 77 so each case shows Deserialize resetting to defaults; an integer
  // SoundIndex overrides Filename, 12 giving Alarm12.wav, and a string SoundIndex is ignored.
  for (const Case& c : std::vector<Case>{
           {"older index wins over the name",
            RawBlock({{"Filename", kRawString, Text("Siren.wav")}, {"SoundIndex", kRawInteger, LE32(12)}}), "Alarm12.wav", 5},
           {"older index of another type", RawBlock({{"SoundIndex", kRawString, Text("3")}}), "Alarm01.wav", 5},
           {"name", RawBlock({{"Filename", kRawString, Text("Siren.wav")}, {"PlayTime", kRawInteger, LE32(9)}}),
            "Siren.wav", 9},
           {"empty block: defaults", RawBlock({}), "Alarm01.wav", 5},
       }) {
    TEventActionPlaySoundData d;
    d.PlayTime = 77;
    ASSERT_TRUE(d.Deserialize(c.Block)) << c.What;
    EXPECT_EQ(d.Filename, c.Filename) << c.What;
    EXPECT_EQ(d.PlayTime, c.PlayTime) << c.What;
  }

  TEventActionShowSnapshotsData snapshots;
  snapshots.NumberOfImages = 4;
  // Absent keys fall back to defaults: four images become one, and the event snapshot is included.
  ASSERT_TRUE(snapshots.Deserialize(RawBlock({{"Objects", kRawString, Text("cam")}})));
  EXPECT_EQ(snapshots.NumberOfImages, 1);
  EXPECT_TRUE(snapshots.IncludeEventSnapshot);

  TEventActionActivateOutputData outputs;
  // Outputs nest the same Count and ItemN layout, and soIODevice is written as the integer 3.
  outputs.SetOutputs({{"Box", soIODevice, "2"}});
  EXPECT_EQ(outputs.Serialize(),
            RawBlock({{"Outputs", kRawBytes,
                       RawBlock({{"Count", kRawInteger, LE32(1)},
                                 {"Item1", kRawBytes,
                                  RawBlock({{"DeviceName", kRawString, Text("Box")},
                                            {"ObjectType", kRawInteger, LE32(3)},
                                            {"Output", kRawString, Text("2")}})}})}}));
}

// Converted actions of an older text, as (type, data block) pairs in order.
struct TConverted {
  // What Deserialize answered for the older text.
  bool Result = false;
  TEventActions Actions;
  // Filled by GetActions even when the conversion answered false.
  TEventActionRecordArray Records;
};

// Empty new-format bytes make Deserialize read the text; in compressed mode the text is first
// passed through CompressText.
TConverted Convert(const std::string& text, bool compressed = false) {
  TConverted c;
  c.Result = c.Actions.Deserialize({}, compressed ? core::CompressText(text) : text, compressed);
  c.Actions.GetActions(c.Records);
  return c;
}

TEST(LegacyEventActions, SectionsConvertOnlyWhenActiveInTheirOwnOrder) {
  struct Case {
    const char* What;
    std::string Text;
    std::vector<TEventActionType> Types;
  };
  // An active email section.
  const std::string em1 = Item("EM", Packed({"AT:1", "DGR:g"}));
  for (const Case& c : std::vector<Case>{
           {"AT 0", Packed({Item("EM", Packed({"AT:0", "DGR:g"}))}), {}},
           {"no AT", Packed({Item("EM", Packed({"DGR:g"}))}), {}},
           {"AT with a blank", Packed({Item("EM", Packed({"AT: 1"}))}), {}},
           {"AT 1", Packed({em1}), {eaSendEmail}},
           {"the section's key ignores case", Packed({Item("em", Packed({"at:1"}))}), {eaSendEmail}},
           {"order of the sections, not of the text",
            Packed({Item("TI", Packed({"AT:1"})), Item("SC", Packed({"AT:1"})), em1, Item("HR", Packed({"AT:1"})),
                    Item("IM", Packed({"AT:1"})), Item("SM", Packed({"AT:1"})), Item("ME", Packed({"AT:1"})),
                    Item("PR", Packed({"AT:1"})), Item("SA", Packed({"AT:1"}))}),
            {eaSendEmail, eaShowObjects, eaPlaySound, eaSendMessage, eaRequestAck, eaCallPreset, eaActivateOutput,
             eaHTTPRequest, eaCreateTimer}},
           {"nothing", "", {}},
       }) {
    const TConverted converted = Convert(c.Text);
    EXPECT_TRUE(converted.Result) << c.What;
    std::vector<TEventActionType> types;
    for (const auto& r : converted.Records) types.push_back(r.ActionType);
    EXPECT_EQ(types, c.Types) << c.What;
  }
}

TEST(LegacyEventActions, KeysOfEachSectionAndTheDefaultsTheyLeave) {
  // An AG schedule: the SG value lands in Monday, DM in Sunday, and the other days are empty.
  const std::string schedule = Packed({"SG:08-18", "DM:off"});
  // Runs the compressed path; AR adds receivers, not an action, so five sections make five
  // records.
  const TConverted c = Convert(Packed({
      Item("EM", Packed({"AT:1", "DGR:Guards", "DME:Alarm", "ACIA:1", "ACIC:cam1", "SMS:1", Item("AG", schedule)})),
      Item("SM", Packed({"AT:1", "DID:7", "DDR:x"})),
      Item("SC", Packed({"AT:1", "DSO:1"})),
      Item("HR", Packed({"AT:1", "DMT:1", "DUR:http://h/x", "DUS:u", "DPW:p", "DDT:d"})),
      Item("TI", Packed({"AT:1", "DTI:t1"})),
      Item("AR", Packed({"UGR:Ops", "USR:ana"})),
  }), true);
  ASSERT_TRUE(c.Result);
  ASSERT_EQ(c.Records.size(), 5u);
  EXPECT_EQ(c.Actions.Receivers.UserGroups, "Ops");
  EXPECT_EQ(c.Actions.Receivers.Users, "ana");

  TEventActionSendEmailData email;
  ASSERT_TRUE(email.Deserialize(c.Records[0].ActionData));
  EXPECT_EQ(email.EmailGroup, "Guards");
  EXPECT_EQ(email.MessageText, "Alarm");
  EXPECT_TRUE(email.AttachCameraImage.AttachCameraImage);
  EXPECT_EQ(email.AttachCameraImage.Cameras, "cam1");
  // SMS:1 selects smPersonalized.
  EXPECT_EQ(email.SMSType, smPersonalized);
  EXPECT_TRUE(email.Playback.AddPlaybackLink);  // the older form has no key for these
  EXPECT_EQ(email.Playback.CustomServer.Port, 8600);
  EXPECT_EQ(c.Records[0].Schedule, RawBlock({{"Monday", kRawString, Text("08-18")},
                                             {"Tuesday", kRawString, Text("")},
                                             {"Wednesday", kRawString, Text("")},
                                             {"Thursday", kRawString, Text("")},
                                             {"Friday", kRawString, Text("")},
                                             {"Saturday", kRawString, Text("")},
                                             {"Sunday", kRawString, Text("off")}}));

  TEventActionPlaySoundData sound;
  ASSERT_TRUE(sound.Deserialize(c.Records[1].ActionData));
  // DID:7 becomes the file name Alarm07.wav.
  EXPECT_EQ(sound.Filename, "Alarm07.wav");
  EXPECT_EQ(sound.PlayTime, 5);  // "x" is no number: kept
  EXPECT_EQ(sound.RepeatType, srTime);

  TEventActionRequestAcknowledgeData ack;
  ASSERT_TRUE(ack.Deserialize(c.Records[2].ActionData));
  EXPECT_TRUE(ack.Mandatory);

  TEventActionHTTPRequestItem http;  // the action's data is the one item's block
  ASSERT_TRUE(http.Deserialize(c.Records[3].ActionData));
  // DMT:1 selects POST.
  EXPECT_EQ(http.HTTPMethod, rqHTTPPost);
  EXPECT_EQ(http.URL, "http://h/x");
  EXPECT_EQ(http.Password, "p");
  EXPECT_EQ(http.Data, "d");

  TEventActionPlaySoundData defaultSound;
  // A sound section with only AT:1 leaves the default file.
  ASSERT_TRUE(defaultSound.Deserialize(Convert(Packed({Item("SM", Packed({"AT:1"}))})).Records.at(0).ActionData));
  EXPECT_EQ(defaultSound.Filename, "Alarm01.wav");
}

TEST(LegacyEventActions, PresetAndOutputLists) {
  // "CO" 3 whose second entry lacks "ID": three records, the second and third empty.
  const std::string presets =
      Packed({"CO:3", Item("REG0", Packed({"CAM:c1", "ID:4"})), Item("REG1", Packed({"CAM:c2"})),
              Item("REG2", Packed({"CAM:c3", "ID:6"}))});
  const TConverted p = Convert(Packed({Item("PR", Packed({"AT:1", Item("DPR", presets)}))}));
  ASSERT_TRUE(p.Result);
  TEventActionCallPresetData presetData;
  ASSERT_TRUE(presetData.Deserialize(p.Records.at(0).ActionData));
  TEventActionCallPresetRecordArray presetRecords;
  ASSERT_TRUE(presetData.GetPresets(presetRecords));
  ASSERT_EQ(presetRecords.size(), 3u);
  EXPECT_EQ(presetRecords[0].Camera, "c1");
  EXPECT_EQ(presetRecords[0].Preset, 4);
  // Reading stops at the first entry without an ID, so REG2 stays empty even though it has ID 6.
  EXPECT_EQ(presetRecords[1].Camera, "");
  EXPECT_EQ(presetRecords[2].Camera, "");
  EXPECT_EQ(presetRecords[2].Preset, 0);

  // When CAM is given it names the device and makes it a camera, so NO and TP 9 are ignored; with
  // only NO, TP 1 means an I/O device.
  const std::string outputs = Packed({"CO:2", Item("REG0", Packed({"CAM:Gate", "NO:ignored", "TP:9", "ID:1"})),
                                      Item("REG1", Packed({"NO:Box", "TP:1", "ID:2"}))});
  const TConverted o = Convert(Packed({Item("SA", Packed({"AT:1", Item("DSA", outputs)}))}));
  ASSERT_TRUE(o.Result);
  TEventActionActivateOutputData outputData;
  ASSERT_TRUE(outputData.Deserialize(o.Records.at(0).ActionData));
  TEventActionActivateOutputRecordArray outputRecords;
  ASSERT_TRUE(outputData.GetOutputs(outputRecords));
  ASSERT_EQ(outputRecords.size(), 2u);
  EXPECT_EQ(outputRecords[0].DeviceName, "Gate");
  EXPECT_EQ(outputRecords[0].DeviceType, soCamera);
  EXPECT_EQ(outputRecords[1].DeviceName, "Box");
  EXPECT_EQ(outputRecords[1].DeviceType, soIODevice);
  EXPECT_EQ(outputRecords[1].Output, "2");

  struct Code {
    std::int32_t Tp;
    TSystemObjectType Type;
  };
  // Legacy codes 0, 2, 7 and 10 map to their types; 11 and negative codes map to unknown.
  for (const Code& code : std::vector<Code>{{0, soCamera}, {2, soSentrovaServer}, {7, soFailoverMonitor},
                                            {10, soLPRZoneGroup}, {11, soUnknown}, {-1, soUnknown}}) {
    EXPECT_EQ(LegacyObjectTypeToSystemObjectType(code.Tp), code.Type) << code.Tp;
  }
}

// A list whose "CO" names more entries than it holds keeps the count's size
// with the missing entries empty, and the sections beside it convert as well.
TEST(LegacyEventActions, AShortListKeepsItsCountAndTheOtherSections) {
  // The presets announce 3 with one present, and the outputs 4 with one present.
  const std::string presets = Packed({"CO:3", Item("REG0", Packed({"CAM:c1", "ID:4"}))});
  const std::string outputs = Packed({"CO:4", Item("REG0", Packed({"NO:Box", "TP:1", "ID:2"}))});
  const TConverted c = Convert(Packed({Item("EM", Packed({"AT:1", "DGR:ops"})),
                                       Item("PR", Packed({"AT:1", Item("DPR", presets)})),
                                       Item("SA", Packed({"AT:1", Item("DSA", outputs)})),
                                       Item("TI", Packed({"AT:1", "DTI:t1"})),
                                       Item("AR", Packed({"UGR:guards", "USR:ann"}))}));
  ASSERT_TRUE(c.Result);
  // EM, PR, SA and TI give four records; AR only sets receivers.
  ASSERT_EQ(c.Records.size(), 4u);
  EXPECT_EQ(c.Records[0].ActionType, eaSendEmail);
  EXPECT_EQ(c.Records[3].ActionType, eaCreateTimer);
  EXPECT_EQ(c.Actions.Receivers.UserGroups, "guards");
  EXPECT_EQ(c.Actions.Receivers.Users, "ann");

  TEventActionCallPresetData presetData;
  ASSERT_TRUE(presetData.Deserialize(c.Records[1].ActionData));
  TEventActionCallPresetRecordArray presetRecords;
  ASSERT_TRUE(presetData.GetPresets(presetRecords));
  ASSERT_EQ(presetRecords.size(), 3u);
  EXPECT_EQ(presetRecords[0].Camera, "c1");
  EXPECT_EQ(presetRecords[0].Preset, 4);
  EXPECT_EQ(presetRecords[2].Camera, "");

  TEventActionActivateOutputData outputData;
  ASSERT_TRUE(outputData.Deserialize(c.Records[2].ActionData));
  TEventActionActivateOutputRecordArray outputRecords;
  ASSERT_TRUE(outputData.GetOutputs(outputRecords));
  ASSERT_EQ(outputRecords.size(), 4u);
  EXPECT_EQ(outputRecords[0].DeviceName, "Box");
  EXPECT_EQ(outputRecords[0].DeviceType, soIODevice);
  EXPECT_EQ(outputRecords[3].DeviceName, "");

  // Within a legacy event list, the event keeps those actions and the list reads on.
  TManualEventArray events;
  // CO:2 with EV1 and EV2: the first event's AC section converts its presets and receivers, and
  // the list reads on to the second event.
  ASSERT_TRUE(ReadLegacyEventList(
      Packed({"CO:2", Item("EV1", Packed({"NO:Gate", Item("AC", Packed({Item("PR", Packed({"AT:1", Item("DPR", presets)})),
                                                                          Item("AR", Packed({"USR:ann"}))}))})),
              Item("EV2", Packed({"NO:Door"}))}),
      events, false));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].EventActions.Receivers.Users, "ann");
  EXPECT_EQ(Records(events[0].EventActions).size(), 1u);
  EXPECT_EQ(events[1].Name, "Door");
}

TEST(LegacyEventActions, ValuesTheConversionCannotReadAnswerFalseAndTheNewFormWins) {
  struct Case {
    const char* What;
    std::string Text;
  };
  // Each case answers false without throwing and leaves no actions and cleared receivers; a
  // million announced presets is refused like a bad object type.
  for (const Case& c : std::vector<Case>{
           {"object type not a number",
            Packed({Item("SA", Packed({"AT:1", Item("DSA", Packed({"CO:1", Item("REG0", Packed({"NO:Box", "TP:x", "ID:2"}))}))}))})},
           {"object type missing",
            Packed({Item("SA", Packed({"AT:1", Item("DSA", Packed({"CO:1", Item("REG0", Packed({"NO:Box", "ID:2"}))}))}))})},
           {"a million presets announced",
            Packed({Item("PR", Packed({"AT:1", Item("DPR", Packed({"CO:1000000", Item("REG0", Packed({"CAM:c", "ID:1"}))}))}))})},
       }) {
    TEventActions actions;
    actions.Receivers.Users = "stale";
    bool result = true;
    EXPECT_NO_THROW(result = actions.Deserialize({}, c.Text, false)) << c.What;
    EXPECT_FALSE(result) << c.What;
    EXPECT_TRUE(actions.Actions.empty()) << c.What;
    EXPECT_EQ(actions.Receivers.Users, "") << c.What;
  }

  // Non-empty new-format bytes: the older text is not looked at.
  TEventActions actions;
  const auto block = RawBlock({{"ReceiversUsers", kRawString, Text("new")}});
  // Non-empty new-format bytes win: "new" is read and the older "old" is ignored.
  ASSERT_TRUE(actions.Deserialize(block, Packed({Item("AR", Packed({"USR:old"}))}), false));
  EXPECT_EQ(actions.Receivers.Users, "new");
  // A compressed text that does not inflate converts as an empty one.
  ASSERT_TRUE(actions.Deserialize({}, "not base64 zlib", true));
  EXPECT_TRUE(Records(actions).empty());
}

}  // namespace
}  // namespace sentrova::model
