/*
 * Round-trips analytics command objects through their parameter blocks, checking both what each
 * command writes and how it reacts to absent, malformed or oversized fields. Each test builds a
 * command and serializes it with CommandBlock or SaveParams. It then loads a fresh command from
 * those bytes with LoadCommand or LoadParams and compares fields. The failure cases feed blocks
 * built by hand with RawBlock, so the expected refusal does not depend on the command's own
 * writer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "recognition/commands/AnalyticsLibraryCommands.h"
#include "tests/recognition/RecognitionTestSupport.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::recognition_support;

// Has no members of its own; it only gives these tests CipherTest's setup and teardown.
class AnalyticsCommands : public CipherTest {};

// Builds a minimal record whose camera name comes from its own name, so a loaded item can be
// matched to the one written; for "S" the camera is "Cam S", which the set-configuration case
// checks.
TAnalyticsConfigurationData Configuration(const std::string& name) {
  TAnalyticsConfigurationData data;
  data.Name = name;
  data.Camera = "Cam " + name;
  data.ServerData.Engine = atVCA;
  data.ConfigData = {4, 5};
  return data;
}

TEST_F(AnalyticsCommands, CompressedListsReadBackAndRefuseWhatDoesNotInflate) {
  TCommCommandAnalyticsConfigurationDataList command;
  // Three items let the read-back check the last index, 2, and not only the first.
  for (const char* name : {"A", "B", "C"}) command.List->Add(Configuration(name));
  core::TCommParams params;
  ASSERT_TRUE(command.SaveParams(params));
  // "List" is zlib's stream of the list block.
  const core::TBytes list = command.List->Serialize();
  // The saved "List" value, once inflated, must equal the list's own serialization byte for byte,
  // so a change in either the compression or the list layout fails here.
  EXPECT_EQ(Unzlib(V(params.ReadBytesParam("List", false, {}))), V(list));

  TCommCommandAnalyticsConfigurationDataList back;
  ASSERT_TRUE(back.LoadParams(params));
  ASSERT_EQ(back.List->Count(), 3);
  EXPECT_EQ(back.List->GetItem(2).Name, "C");
  EXPECT_EQ(back.List->GetItem(2).ServerData.Engine, atVCA);

  // No "List": an empty list. A value that is there but does not inflate, or
  // inflates beyond the cap: refused (not an empty list that looks loaded).
  ASSERT_TRUE(LoadCommand(back, Bytes(RawBlock({}))));
  // The same object held three items from the previous load, so a block without "List" clears them
  // rather than keeping the old contents.
  EXPECT_EQ(back.List->Count(), 0);
  struct Case {
    const char* What;
    std::vector<std::uint8_t> Value;
  };
  // Three kinds of bad value: bytes that are not a zlib stream at all, a valid stream with its
  // last three bytes cut off, and zeros that inflate to 1024 bytes more than
  // kMaxAnalyticsCommandBlock.
  const std::vector<Case> cases = {
      {"not zlib", {1, 2, 3, 4}},
      {"cut stream", [] {
         auto z = Zlib(RawBlock({Int("CO", 0)}));
         z.resize(z.size() - 3);
         return z;
       }()},
      {"bomb", Zlib(std::vector<std::uint8_t>(kMaxAnalyticsCommandBlock + 1024, 0))},
  };
  for (const Case& c : cases) {
    TCommCommandAnalyticsConfigurationStatus status;
    // One status is added first, so the count check below proves that a failed load still empties
    // the list instead of leaving a stale item behind.
    status.StatusList->Add(TAnalyticsConfigurationStatus{});
    EXPECT_FALSE(LoadCommand(status, Bytes(RawBlock({Raw("StatusList", c.Value)})))) << c.What;
    EXPECT_EQ(status.StatusList->Count(), 0) << c.What;
    TCommCommandAnalyticsConfigurationCameraList cameras;
    // The camera list command is checked against the same bad values under its own key, "Cameras".
    EXPECT_FALSE(LoadCommand(cameras, Bytes(RawBlock({Raw("Cameras", c.Value)})))) << c.What;
  }

  TCommCommandAnalyticsConfigurationCameraList cameras;
  cameras.Cameras->Add({"Cam 1", "M", "1.0", "Main", "1,2"});
  TCommCommandAnalyticsConfigurationCameraList camerasBack;
  // After the failure cases, a well-formed camera list still loads, including its last field,
  // Presets.
  ASSERT_TRUE(LoadCommand(camerasBack, CommandBlock(cameras)));
  EXPECT_EQ(camerasBack.Cameras->GetItem(0).Presets, "1,2");
}

TEST_F(AnalyticsCommands, ConfigurationRepliesReadTheirResultFirst) {
  TCommCommandAnalyticsConfiguration reply;
  reply.Data = Configuration("A");
  reply.RegistrationError = model::reNoRights;
  TCommCommandAnalyticsConfiguration back;
  ASSERT_TRUE(LoadCommand(back, CommandBlock(reply)));
  EXPECT_EQ(back.Data.Name, "A");
  EXPECT_EQ(back.RegistrationError, model::reNoRights);

  TCommCommandAnalyticsConfiguration noResult;
  // The block carries "Data" but no result field, so the load fails and Data keeps an empty name,
  // even though the configuration bytes themselves are valid.
  EXPECT_FALSE(LoadCommand(noResult, Bytes(RawBlock({Raw("Data", V(Configuration("B").Serialize()))}))));
  EXPECT_EQ(noResult.Data.Name, "");

  TCommCommandSetAnalyticsConfiguration set;
  set.Data = Configuration("S");
  TCommCommandSetAnalyticsConfiguration setBack;
  ASSERT_TRUE(LoadCommand(setBack, CommandBlock(set)));
  EXPECT_EQ(setBack.Data.Camera, "Cam S");
}

TEST_F(AnalyticsCommands, TheEventCommandMakesTheEventOfItsType) {
  TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent command;
  core::TCommParams none;
  // With no event attached there is nothing to write, so SaveParams reports failure.
  EXPECT_FALSE(command.SaveParams(none));
  command.Event = CreateAnalyticsEvent(aeSpeedFilter);
  command.Event->ID = 5;
  const core::TBytes block = CommandBlock(command);
  // The block holds the event's type code first, 9 for aeSpeedFilter, and then the event's own
  // serialization under "Event".
  EXPECT_EQ(V(block), RawBlock({Int("EventType", 9), Raw("Event", V(command.Event->Serialize()))}));

  TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent back;
  ASSERT_TRUE(LoadCommand(back, block));
  ASSERT_NE(back.Event, nullptr);
  // The loaded event's dynamic class is chosen from "EventType", so it must be the speed-filter
  // class and not a base event.
  EXPECT_EQ(typeid(*back.Event), typeid(TAnalyticsEventSpeedFilter));
  EXPECT_EQ(back.Event->ID, 5);

  // Codes 0, 63 and 128 make no event. Loading fails and resets Event to null, although it held an
  // event from the previous load.
  for (const std::int32_t code : {0, 63, 128}) {
    EXPECT_FALSE(LoadCommand(back, Bytes(RawBlock({Int("EventType", code), Raw("Event", V(block))})))) << code;
    EXPECT_EQ(back.Event, nullptr) << code;
  }
  // A type byte with its high bit set makes the event of its low bits, whole.
  const core::TBytes eventBlock = command.Event->Serialize();
  // 129 is 128 plus 1: with the high bit set, the low bits give 1, which the check below expects
  // to make a presence event. The speed-filter's bytes still load into it and keep ID 5.
  ASSERT_TRUE(LoadCommand(back, Bytes(RawBlock({Int("EventType", 129), Raw("Event", V(eventBlock))}))));
  ASSERT_NE(back.Event, nullptr);
  EXPECT_EQ(typeid(*back.Event), typeid(TAnalyticsEventPresence));
  EXPECT_EQ(back.Event->ID, 5);
  // An empty block has no "EventType", so no event can be made and the load fails.
  EXPECT_FALSE(LoadCommand(back, Bytes(RawBlock({}))));
}

TEST_F(AnalyticsCommands, MonitorListsAndNetworkNames) {
  TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList objects;
  // An empty object list still writes its width, its height and a zero count "CO".
  EXPECT_EQ(V(CommandBlock(objects)),
            RawBlock({Blk("ObjectsList", {Int("Width", 0), Int("Height", 0), Int("CO", 0)})}));
  objects.ObjectsList->Width = 1920;
  auto object = std::make_unique<TAnalyticsObject>();
  object->ID = "p1";
  objects.ObjectsList->AddItem(std::move(object));
  TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList objectsBack;
  ASSERT_TRUE(LoadCommand(objectsBack, CommandBlock(objects)));
  EXPECT_EQ(objectsBack.ObjectsList->Width, 1920);
  EXPECT_EQ(objectsBack.ObjectsList->Items(0)->ID, "p1");

  TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList counters;
  auto counter = std::make_unique<TAnalyticsCounter>();
  counter->Value = 12;
  counters.CounterList->AddItem(std::move(counter));
  TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList countersBack;
  ASSERT_TRUE(LoadCommand(countersBack, CommandBlock(counters)));
  EXPECT_EQ(countersBack.CounterList->Items(0)->Value, 12);

  TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList zones;
  EXPECT_FALSE(LoadCommand(zones, Bytes(RawBlock({}))));  // a list needs its size

  TCommCommandAnalyticsNetworkNames names;
  names.Networks->Add("North");
  TCommCommandAnalyticsNetworkNames namesBack;
  ASSERT_TRUE(LoadCommand(namesBack, CommandBlock(names)));
  EXPECT_EQ(namesBack.Networks->GetItem(0), "North");
}

TEST_F(AnalyticsCommands, TheClassFormCarriesOptionsAndEnumerationsByName) {
  TCommCommandSetAnalyticsConfigurationOptions options;
  options.Data.Database.RecordCleanerDays = 30;
  options.Data.Events.SaveSnapshotItems.Include(aeFire);
  options.Data.Events.SaveMode = asmDisk;
  options.Data.MetaRender.RenderItems.Include(mroObjectFaceBio);
  TCommCommandSetAnalyticsConfigurationOptions back;
  ASSERT_TRUE(LoadCommand(back, CommandBlock(options)));
  // Only the included member comes back; aeSmoke was never included and must stay absent.
  EXPECT_TRUE(back.Data.Events.SaveSnapshotItems.Contains(aeFire));
  EXPECT_FALSE(back.Data.Events.SaveSnapshotItems.Contains(aeSmoke));
  EXPECT_EQ(back.Data.Events.SaveMode, asmDisk);
  EXPECT_TRUE(back.Data.MetaRender.RenderItems.Contains(mroObjectFaceBio));
  EXPECT_EQ(back.Data.Database.RecordCleanerDays, 30);

  TCommCommandSetAnalyticsConfigurationRealTimeMonitorResponse response;
  response.ResponseCode = amrNoRights;
  // The response code travels as its enumeration name in a string, not as a number.
  EXPECT_EQ(V(CommandBlock(response)), RawBlock({Str("ResponseCode", "amrNoRights")}));

  TCommCommandAnalyticsConfigurationSetCounter setCounter;
  setCounter.Name = "Door";
  setCounter.ID = 2;
  setCounter.Value = 40;
  TCommCommandAnalyticsConfigurationSetCounter setBack;
  ASSERT_TRUE(LoadCommand(setBack, CommandBlock(setCounter)));
  EXPECT_EQ(setBack.Value, 40u);
}

}  // namespace
}  // namespace sentrova::recognition
