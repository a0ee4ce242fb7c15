/*
 * Checks event records, event arrays, notification parts and the legacy text event list against
 * key/value blocks built by hand with the model test-support helpers. Each test builds the
 * expected block with RawBlock and compares it byte for byte with Serialize. It then feeds
 * Deserialize blocks with keys removed or given the wrong type. That shows which fields are read
 * before a failure and which keep their earlier values, so the key read order is itself under
 * test. The legacy list is checked through the packed text form, both plain and compressed.
 */
#include "model/EventsLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/GeneralHelpers.h"
#include "tests/model/ModelTestSupport.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

// One fixed identifier shared by every fixture, so the expected "DID", "DUID" and "Event" bytes
// are the same on each run.
const core::TDUID kEvent = core::TDUID::CreateNew("01234567-89AB-CDEF-0123-456789ABCDEF");

// RawBlock takes plain byte vectors, so the identifier's TBytes are copied into one for use as a
// Bytes value.
std::vector<std::uint8_t> Id(const core::TDUID& id) {
  const core::TBytes bytes = id.ToBytes();
  return {bytes.begin(), bytes.end()};
}

// The metadata holds an empty item between "a" and "bc" so the tests can show that serialization
// drops it.
TEventData Motion() {
  TEventData data;
  data.EventDUID = kEvent;
  data.EventName = "Motion";
  data.EventType = 7;
  data.ID = "cam1";
  data.Metadata.Add("a");
  data.Metadata.Add("");
  data.Metadata.Add("bc");
  return data;
}

// Serialize must produce exactly these keys in this order. In "DTA" each metadata item is written
// as its length, a dash and its text: "a" gives "1-a", "bc" gives "2-bc", and the empty item adds
// nothing.
std::vector<std::uint8_t> MotionBlock() {
  return RawBlock({{"DID", kRawBytes, Id(kEvent)},
                   {"NAM", kRawString, Text("Motion")},
                   {"TYP", kRawInteger, LE32(7)},
                   {"IDE", kRawString, Text("cam1")},
                   {"DTA", kRawString, Text("1-a2-bc")}});
}

TEST(EventData, BlockMetadataAndTheRequiredType) {
  EXPECT_EQ(Motion().Serialize(), MotionBlock());
  TEventData back;
  ASSERT_TRUE(back.Deserialize(MotionBlock()));
  EXPECT_EQ(back.EventDUID, kEvent);
  EXPECT_EQ(back.Metadata.Items(), (core::TStringArray{"a", "bc"}));  // the empty item is not written

  // Without "TYP": false whatever else it holds; "DID" and "NAM" were read, the rest untouched.
  TEventData partial;
  partial.ID = "kept";
  // Here "TYP" is present but typed as a String rather than an Integer, and the read treats it as
  // absent; EventType then shows the fresh record's -1.
  EXPECT_FALSE(partial.Deserialize(RawBlock({{"DID", kRawBytes, Id(kEvent)},
                                             {"NAM", kRawString, Text("Gate")},
                                             {"TYP", kRawString, Text("7")},
                                             {"IDE", kRawString, Text("x")}})));
  EXPECT_EQ(partial.EventDUID, kEvent);
  EXPECT_EQ(partial.EventName, "Gate");
  EXPECT_EQ(partial.EventType, -1);
  EXPECT_EQ(partial.ID, "kept");

  // Optional keys read as empty values; the record is not reset first, but every key read replaces its field.
  TEventData sparse = Motion();
  // A one-byte "DID" does not make an identifier and reads as an empty one. The missing "NAM" and
  // "DTA" replace Motion's name and metadata with empty values.
  ASSERT_TRUE(sparse.Deserialize(RawBlock({{"TYP", kRawInteger, LE32(1)}, {"DID", kRawBytes, {1}}})));
  EXPECT_TRUE(sparse.EventDUID.IsEmpty());
  EXPECT_EQ(sparse.EventName, "");
  EXPECT_EQ(sparse.Metadata.Count(), 0);
}

TEST(EventData, ArraysStopAtTheFirstMissingEvent) {
  TEventDataArray events{Motion()};
  // An array is written as a "CO" count followed by one "REC<i>" record per element, numbered from
  // zero.
  EXPECT_EQ(SerializeEventDataArray(events), RawBlock({{"CO", kRawInteger, LE32(1)}, {"REC0", kRawBytes, MotionBlock()}}));

  // "CO" says 3 but "REC1" is absent. The reader sizes the array to 3, fills element 0, stops at
  // "REC1" and returns false, so element 2 stays default even though "REC2" is present.
  const auto block = RawBlock({{"CO", kRawInteger, LE32(3)}, {"REC0", kRawBytes, MotionBlock()}, {"REC2", kRawBytes, MotionBlock()}});
  TEventDataArray read;
  EXPECT_FALSE(DeserializeEventDataArray(block, read));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].EventName, "Motion");
  EXPECT_EQ(read[1].EventName, "");
  EXPECT_EQ(read[2].EventName, "");

  // A count far larger than the block could hold is rejected, and the output array from the
  // previous read is left empty rather than partly filled.
  EXPECT_FALSE(DeserializeEventDataArray(RawBlock({{"CO", kRawInteger, LE32(500000000)}}), read));
  EXPECT_TRUE(read.empty());

  TCommCommandEventList list;
  list.Events = events;
  // The event-list command stores the serialized array zlib-compressed under its one key,
  // "Events".
  EXPECT_EQ(CommandBlock(list), RawBlock({{"Events", kRawBytes, Zlib(SerializeEventDataArray(events))}}));
  TCommCommandEventList back;
  ASSERT_TRUE(LoadCommand(back, RawBlock({{"Events", kRawBytes, Zlib(SerializeEventDataArray(events))}})));
  ASSERT_EQ(back.Events.size(), 1u);
  EXPECT_TRUE(LoadCommand(back, RawBlock({})));  // missing: an empty list
  EXPECT_TRUE(back.Events.empty());

  TCommCommandGetEventList get;
  get.LPREvents = true;
  core::TCommParams params;
  ASSERT_TRUE(get.SaveParams(params));
  // Booleans in command params are saved as the strings "True" and "False"; ServerEvents was never
  // set and is saved as "False".
  EXPECT_EQ(params.ReadStringParam("LPREvents", false, ""), "True");
  EXPECT_EQ(params.ReadStringParam("ServerEvents", false, ""), "False");
}

// Builds a notification part as its own block: "Active" as a single Boolean byte, then the part's
// "Data" block.
std::vector<std::uint8_t> ActivePart(bool active, const std::vector<std::uint8_t>& data) {
  return RawBlock({{"Active", kRawBoolean, {static_cast<std::uint8_t>(active ? 1 : 0)}}, {"Data", kRawBytes, data}});
}

TEST(EventNotification, PartsAreBlocksOfTheirOwn) {
  TClientEventNotificationDataEvent event;
  event.Data = Motion();
  event.Obj = {kEvent, "Cam 1", "", soCamera};
  event.ID = 42;
  event.Timestamp = 45000.5;
  event.Msg = "m";
  // The object is nested as its own block, and its soCamera type is written as the integer 1.
  const auto objBlock = RawBlock({{"DUID", kRawBytes, Id(kEvent)},
                                  {"Name", kRawString, Text("Cam 1")},
                                  {"Description", kRawString, Text("")},
                                  {"ObjType", kRawInteger, LE32(1)}});
  const auto eventBlock = RawBlock({{"Data", kRawBytes, MotionBlock()},
                                    {"Obj", kRawBytes, objBlock},
                                    {"ID", kRawInteger, LE32(42)},
                                    {"Timestamp", kRawDateTime, DoubleBytes(45000.5)},
                                    {"Msg", kRawString, Text("m")}});
  EXPECT_EQ(event.Serialize(), eventBlock);

  TClientEventNotificationDataPlaySound sound;
  sound.Active = true;
  sound.SoundData = {1, 2, 3};
  // Even with default action data, "Data" holds a serialized default TEventActionPlaySoundData,
  // written before the raw "SoundData" bytes.
  const auto soundBlock = RawBlock({{"Active", kRawBoolean, {1}},
                                    {"Data", kRawBytes, TEventActionPlaySoundData().Serialize()},
                                    {"SoundData", kRawBytes, {1, 2, 3}}});
  EXPECT_EQ(sound.Serialize(), soundBlock);

  TCommCommandEventNotification command;
  command.Data.Event = event;
  core::TCommParams params;
  ASSERT_TRUE(command.SaveParams(params));
  core::TCommParams data;
  ASSERT_TRUE(data.Deserialize(params.ReadBytesParam("Data", false, {})));
  // The command writes all seven parts into its nested "Data" block, including those left at
  // defaults, and "Event" holds exactly the event block built above.
  ASSERT_EQ(data.Count(), 7);
  EXPECT_EQ(data.ReadBytesParam("Event", false, {}), eventBlock);
  TCommCommandEventNotification back;
  ASSERT_TRUE(LoadCommand(back, params.Serialize()));
  EXPECT_EQ(back.Data.Event.Obj.Name, "Cam 1");
  EXPECT_EQ(back.Data.Event.Data.EventType, 7);

  // The event part: "ID", "Timestamp", "Msg" first; the object only after the event loads.
  TClientEventNotificationDataEvent noEvent;
  // The block has no "Data" key, so the embedded event record fails. "ID" and "Msg" were already
  // read by then; "Obj" is skipped.
  EXPECT_FALSE(noEvent.Deserialize(RawBlock({{"Obj", kRawBytes, objBlock}, {"ID", kRawInteger, LE32(5)},
                                             {"Timestamp", kRawDateTime, DoubleBytes(1)}, {"Msg", kRawString, Text("x")}})));
  EXPECT_EQ(noEvent.ID, 5);
  EXPECT_EQ(noEvent.Msg, "x");
  EXPECT_EQ(noEvent.Obj.Name, "");  // never read
}

TEST(EventNotification, AFailingPartLeavesEveryLaterPartAtItsDefaults) {
  const auto event = TClientEventNotificationDataEvent{Motion(), {kEvent, "o", "", soCamera}, 1, 2, "m"}.Serialize();
  const auto loop = ActivePart(true, RawBlock({{"SecondsBefore", kRawInteger, LE32(30)}}));
  // A part whose "Data" is an empty block; for snapshots this still loads, while for sound the
  // missing "SoundData" fails the part.
  const auto snapshotsWithout = RawBlock({{"Active", kRawBoolean, {1}}, {"Data", kRawBytes, RawBlock({})}});
  const auto soundWithout = RawBlock({{"Active", kRawBoolean, {1}}, {"Data", kRawBytes, RawBlock({})}});
  const auto message = ActivePart(true, RawBlock({{"MessageText", kRawString, Text("hello")}}));

  struct Case {
    const char* What;
    std::vector<std::uint8_t> Block;
    bool Result;
    bool LoopActive;
    std::int32_t SecondsBefore;
    std::string Message;
  };
  // Parts are read in the order Event, ShowObjects, ShowPlaybackLoop, ShowSnapshots, PlaySound,
  // ShowMessage, RequestAck. Every case starts with a stale message text, and every failing case
  // ends with an empty one. So once a part fails, the later parts hold their defaults (loop
  // inactive, 10 seconds before) rather than earlier values. For example, "play sound without
  // SoundData" reads the loop as active with 30 seconds, then stops before "ShowMessage".
  for (const Case& c : std::vector<Case>{
           {"all parts",
            RawBlock({{"Event", kRawBytes, event}, {"ShowObjects", kRawBytes, ActivePart(false, RawBlock({}))},
                      {"ShowPlaybackLoop", kRawBytes, loop}, {"ShowSnapshots", kRawBytes, snapshotsWithout},
                      {"PlaySound", kRawBytes, TClientEventNotificationDataPlaySound{}.Serialize()},
                      {"ShowMessage", kRawBytes, message},
                      {"RequestAck", kRawBytes, ActivePart(true, RawBlock({}))}}),
            true, true, 30, "hello"},
           {"show objects without Active",
            RawBlock({{"Event", kRawBytes, event}, {"ShowObjects", kRawBytes, RawBlock({})},
                      {"ShowPlaybackLoop", kRawBytes, loop}, {"ShowMessage", kRawBytes, message}}),
            false, false, 10, ""},
           {"play sound without SoundData",
            RawBlock({{"Event", kRawBytes, event}, {"ShowObjects", kRawBytes, ActivePart(false, RawBlock({}))},
                      {"ShowPlaybackLoop", kRawBytes, loop}, {"ShowSnapshots", kRawBytes, snapshotsWithout},
                      {"PlaySound", kRawBytes, soundWithout}, {"ShowMessage", kRawBytes, message}}),
            false, true, 30, ""},
           {"no event", RawBlock({{"ShowPlaybackLoop", kRawBytes, loop}}), false, false, 10, ""},
       }) {
    TClientEventNotificationData data;
    data.ShowMessage.Data.MessageText = "stale";
    EXPECT_EQ(data.Deserialize(c.Block), c.Result) << c.What;
    EXPECT_EQ(data.ShowPlaybackLoop.Active, c.LoopActive) << c.What;
    EXPECT_EQ(data.ShowPlaybackLoop.Data.SecondsBefore, c.SecondsBefore) << c.What;
    EXPECT_EQ(data.ShowMessage.Data.MessageText, c.Message) << c.What;
  }
}

TEST(LegacyEventList, EventsReadInOrderUntilTheFirstBadOne) {
  TEventActions actions;
  actions.Receivers.Users = "new";
  // The current actions block goes under "EA" as base64 text; the older packed text under "AC"
  // names a different user, so the tests can show which form was used.
  const std::string ea = core::BytesToBase64(actions.Serialize());
  const std::string oldActions = Packed({"AR:" + Packed({"USR:old"})});
  struct Case {
    const char* What;
    std::string Text;
    bool Result;
    std::size_t Size;
    std::vector<std::string> Names;
  };
  // "CO" sets the list size before any event is read, and names are kept verbatim, spaces
  // included. A blank name fails the read but is still stored, and a missing "EV2" leaves a
  // default entry. A missing or non-numeric count gives success with an empty list. A count larger
  // than the events held fails with an empty list, and older actions that do not convert fail
  // after the event is stored.
  for (const Case& c : std::vector<Case>{
           {"two events", Packed({"CO:2", "EV1:" + Packed({"NO:Gate", "DE:front"}), "EV2:" + Packed({"NO: Door "})}), true, 2,
            {"Gate", " Door "}},
           {"second name blank", Packed({"CO:2", "EV1:" + Packed({"NO:Gate"}), "EV2:" + Packed({"NO:   "})}), false, 2,
            {"Gate", "   "}},
           {"second event missing", Packed({"CO:2", "EV1:" + Packed({"NO:Gate"})}), false, 2, {"Gate", ""}},
           {"no count", Packed({"EV1:" + Packed({"NO:Gate"})}), true, 0, {}},
           {"count not a number", Packed({"CO:two", "EV1:" + Packed({"NO:Gate"})}), true, 0, {}},
           {"more announced than held", Packed({"CO:100000", "EV1:" + Packed({"NO:Gate"})}), false, 0, {}},
           {"older actions that do not convert",
            Packed({"CO:1", "EV1:" + Packed({"NO:Gate", "AC:" + Packed({"SA:" + Packed({"AT:1", "DSA:" + Packed({"CO:1", "REG0:" + Packed({"NO:b", "TP:z", "ID:1"})})})})})}),
            false, 1, {"Gate"}},
       }) {
    TManualEventArray events;
    // The third argument says whether the text is compressed; these cases pass plain text.
    EXPECT_EQ(ReadLegacyEventList(c.Text, events, false), c.Result) << c.What;
    ASSERT_EQ(events.size(), c.Size) << c.What;
    for (std::size_t i = 0; i < c.Names.size(); ++i) EXPECT_EQ(events[i].Name, c.Names[i]) << c.What;
  }

  // "EA" wins over "AC"; the text may come compressed.
  TManualEventArray events;
  // EV1 holds both action forms and EV2 only the older one, so the expected users differ: "new"
  // from "EA", "old" from "AC".
  const std::string text = Packed({"CO:2", "EV1:" + Packed({"NO:A", "EA:" + ea, "AC:" + oldActions}),
                                   "EV2:" + Packed({"NO:B", "DE:d", "AC:" + oldActions})});
  ASSERT_TRUE(ReadLegacyEventList(core::CompressText(text), events, true));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].EventActions.Receivers.Users, "new");
  EXPECT_EQ(events[1].EventActions.Receivers.Users, "old");
  EXPECT_EQ(events[1].Description, "d");
}

}  // namespace
}  // namespace sentrova::model
