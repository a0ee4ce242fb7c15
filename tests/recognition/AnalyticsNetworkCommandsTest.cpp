// The analytics network commands: the client's frames against blocks written
// by hand, the server's answers read from independent blocks, the compressed
// list reports, the event report by type code and the session creation by
// engine.

#include "recognition/commands/AnalyticsNetworkCommands.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "recognition/records/AnalyticsEngineVCA.h"
#include "recognition/commands/AnalyticsLibraryCommands.h"
#include "tests/recognition/NetworkTestSupport.h"
#include "tests/recognition/RecognitionTestSupport.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::recognition_support;
using testing::FrameOf;
using testing::HandFrame;

// Each frame must match one built by hand field by field, which fixes both field order and types:
// the input data command takes name, bytes, type and timestamp, yet writes Name, Timestamp,
// FrameType and then FrameData.
TEST(AnalyticsNetworkCommands, ClientCommandsTravelInTheClassForm) {
  TCommCommandAnalyticsLogin login(false, "", "C1", "AU", "1.2.3");
  EXPECT_EQ(FrameOf(login), HandFrame("TCommCommandAnalyticsLogin",
                                      RawBlock({BoolText("Admin", false), Str("Username", ""), Str("CNOnce", "C1"),
                                                Str("Auth", "AU"), Str("Version", "1.2.3")})));
  TCommCommandAnalyticsSessionInputData input("cam", core::TBytes{1, 2, 3}, 300, 45000.5);
  EXPECT_EQ(FrameOf(input), HandFrame("TCommCommandAnalyticsSessionInputData",
                                      RawBlock({Str("Name", "cam"), Dbl("Timestamp", 45000.5), Int("FrameType", 300),
                                                Raw("FrameData", {1, 2, 3})})));
  // SetCounter sends only the session name, the counter ID and the new value, 7 and 40 here.
  TCommCommandAnalyticsSessionSetCounter counter("cam", 7, 40);
  EXPECT_EQ(FrameOf(counter), HandFrame("TCommCommandAnalyticsSessionSetCounter",
                                        RawBlock({Str("Name", "cam"), Int("ID", 7), Int("Value", 40)})));
  // Deleting a session carries nothing but its name.
  TCommCommandAnalyticsDeleteSession del("cam");
  EXPECT_EQ(FrameOf(del), HandFrame("TCommCommandAnalyticsDeleteSession", RawBlock({Str("Name", "cam")})));
}

// Each answer is loaded from a block built apart from the command's own save code, so a reader and
// writer that agree with each other but not with the wire form would fail; enum fields travel as
// their names.
TEST(AnalyticsNetworkCommands, ServerAnswersReadFromIndependentBlocks) {
  {
    TCommCommandAnalyticsCreateSessionResponse answer;
    ASSERT_TRUE(LoadCommand(answer, Bytes(RawBlock({Str("Name", "cam"), Str("ResponseCode", "crcErrorLoadingConfigData"),
                                                    Str("SessionErrorCode", "seRefused")}))));
    EXPECT_EQ(answer.Name, "cam");
    EXPECT_EQ(answer.ResponseCode, TAnalyticsCreateSessionResponseCode::crcErrorLoadingConfigData);
    EXPECT_EQ(answer.SessionErrorCode, TAnalyticsSessionError::seRefused);
  }
  {
    TCommCommandAnalyticsSessionInputDataResponse answer;
    ASSERT_TRUE(LoadCommand(answer, Bytes(RawBlock({Str("Name", "cam"), Str("ResponseCode", "sidErrorSessionError"),
                                                    Str("SessionErrorCode", "seErrorDecoding")}))));
    EXPECT_EQ(answer.ResponseCode, TAnalyticsSessionInputDataResponseCode::sidErrorSessionError);
    EXPECT_EQ(answer.SessionErrorCode, TAnalyticsSessionError::seErrorDecoding);
  }
  {
    // Health figures sit in a nested ServerHealth block, and both an integer and a fractional CPU
    // figure are read from it.
    TCommCommandAnalyticsServerHealth health;
    ASSERT_TRUE(LoadCommand(health, Bytes(RawBlock({Blk("ServerHealth", {Int("GlobalCPUUsage", 81),
                                                                         Int("GlobalMemory", 40),
                                                                         Dbl("AverageGlobalCPUUsage", 87.5)})}))));
    EXPECT_EQ(health.ServerHealth.GlobalCPUUsage, 81);
    EXPECT_EQ(health.ServerHealth.AverageGlobalCPUUsage, 87.5);
  }
  {
    TCommCommandAnalyticsLoginResponse answer;
    // The OK flag travels as text and the level by its name.
    ASSERT_TRUE(LoadCommand(answer, Bytes(RawBlock({BoolText("OK", true), Str("Level", "aalControl")}))));
    EXPECT_TRUE(answer.OK);
    EXPECT_EQ(answer.Level, TAnalyticsServerAuthenticationLevel::aalControl);
  }
}

TEST(AnalyticsNetworkCommands, ListReportsTravelCompressedAndRefuseWhatDoesNotInflate) {
  TCommCommandAnalyticsCounterList counters;
  counters.Name = "cam";
  auto counter = std::make_unique<TAnalyticsCounter>();
  counter->ID = 3;
  counter->Name = "Door";
  counter->Value = 12;
  counters.List->AddItem(std::move(counter));
  core::TCommParams params;
  // Saving compresses the list into the List parameter.
  ASSERT_TRUE(counters.SaveParams(params));
  // "List" is zlib's stream of the list's block, not the block itself.
  EXPECT_EQ(Unzlib(V(params.ReadBytesParam("List", false, {}))), V(counters.List->Serialize()));
  // Loading inflates it again and rebuilds the counter with its ID, name and value intact.
  TCommCommandAnalyticsCounterList back;
  ASSERT_TRUE(back.LoadParams(params));
  EXPECT_EQ(back.Name, "cam");
  ASSERT_EQ(back.List->Count(), 1);
  EXPECT_EQ(back.List->Items(0)->ID, 3);
  EXPECT_EQ(back.List->Items(0)->Name, "Door");
  EXPECT_EQ(back.List->Items(0)->Value, 12);

  // Nothing there: an empty report. There but not inflating within the cap:
  // refused, the list left empty.
  TCommCommandAnalyticsObjectsList objects;
  // A block with no List parameter still loads and leaves the list empty.
  ASSERT_TRUE(LoadCommand(objects, Bytes(RawBlock({}))));
  EXPECT_EQ(objects.List->Count(), 0);
  struct Case {
    const char* What;
    std::vector<std::uint8_t> Value;
  };
  // Each case fails a different way: the plain block is not a zlib stream, four bytes are no
  // stream at all, and the bomb is a valid stream that inflates to 1024 bytes past
  // kMaxAnalyticsCommandBlock.
  const std::vector<Case> cases = {
      {"plain block", V(counters.List->Serialize())},
      {"not zlib", {1, 2, 3, 4}},
      {"bomb", Zlib(std::vector<std::uint8_t>(kMaxAnalyticsCommandBlock + 1024, 0))},
  };
  // Both the counter list and the zone list refuse every case, and the counter list stays empty
  // after its failed load.
  for (const Case& c : cases) {
    TCommCommandAnalyticsCounterList refused;
    EXPECT_FALSE(LoadCommand(refused, Bytes(RawBlock({Str("Name", "cam"), Raw("List", c.Value)})))) << c.What;
    EXPECT_EQ(refused.List->Count(), 0) << c.What;
    TCommCommandAnalyticsZoneList zones;
    EXPECT_FALSE(LoadCommand(zones, Bytes(RawBlock({Raw("List", c.Value)})))) << c.What;
  }
}

TEST(AnalyticsNetworkCommands, EventReportsMakeTheEventOfTheirType) {
  TCommCommandAnalyticsEvent sent;
  sent.Name = "cam";
  sent.Data = CreateAnalyticsEvent(aeEnter);
  ASSERT_NE(sent.Data, nullptr);
  TCommCommandAnalyticsEvent back;
  // A round trip through the command's own block rebuilds an event of the type that was sent.
  ASSERT_TRUE(LoadCommand(back, CommandBlock(sent)));
  ASSERT_NE(back.Data, nullptr);
  EXPECT_EQ(back.Data->EventType(), aeEnter);
  EXPECT_EQ(back.Name, "cam");

  // The high bit of the type byte names no type: the event of the low bits.
  sent.Data->ID = 12;
  TCommCommandAnalyticsEvent high;
  ASSERT_TRUE(LoadCommand(high, Bytes(RawBlock({Str("Name", "cam"), Int("EventType", 128 + aeEnter),
                                                Raw("Data", V(sent.Data->Serialize()))}))));
  ASSERT_NE(high.Data, nullptr);
  EXPECT_EQ(high.Data->EventType(), aeEnter);
  EXPECT_EQ(high.Data->ID, 12);

  // A code of no event class, or none at all: a failed load, no event.
  for (const std::int32_t code : {0, 63, 128, -1}) {
    // 0 and 63 name no event class, 128 is the high bit with no type below it, and -1 is negative;
    // each load fails and leaves Data null.
    TCommCommandAnalyticsEvent refused;
    EXPECT_FALSE(LoadCommand(refused, Bytes(RawBlock({Str("Name", "cam"), Int("EventType", code)})))) << code;
    EXPECT_EQ(refused.Data, nullptr) << code;
  }
  TCommCommandAnalyticsEvent noType;
  // A block without EventType fails to load as well.
  EXPECT_FALSE(LoadCommand(noType, Bytes(RawBlock({Str("Name", "cam")}))));
}

TEST(AnalyticsNetworkCommands, SessionCreationCarriesTheEngineOfItsData) {
  TAnalyticsEngineConfigurationDataVCA vca;
  vca.Width = 1920;
  vca.Height = 1080;
  TCommCommandAnalyticsCreateSession sent("cam", vca);
  core::TCommParams& params = sent.GetParams();
  // EngineType comes from the data's class, atVCA for VCA data, and Data holds that data's own
  // serialization.
  EXPECT_EQ(params.ReadIntegerParam("EngineType", false, -1), atVCA);
  EXPECT_EQ(V(params.ReadBytesParam("Data", false, {})), V(vca.Serialize()));
  TCommCommandAnalyticsCreateSession back;
  // Loading picks the class from EngineType, so the data comes back as VCA data with its width of
  // 1920.
  ASSERT_TRUE(back.LoadParams(params));
  ASSERT_NE(dynamic_cast<TAnalyticsEngineConfigurationDataVCA*>(back.Data.get()), nullptr);
  EXPECT_EQ(back.Data->Width, 1920);

  // Data of no engine class cannot be sent; an engine code of no class does
  // not load.
  TAnalyticsEngineConfigurationData none;
  // Base engine data has no engine class, so the constructor throws with this text.
  try {
    TCommCommandAnalyticsCreateSession bad("cam", none);
    ADD_FAILURE() << "made a session request for engine data of no class";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid engine type");
  }
  // Neither atNone nor 9 names an engine class, so both fail to load and leave Data null.
  for (const std::int32_t engine : {static_cast<std::int32_t>(atNone), 9}) {
    TCommCommandAnalyticsCreateSession refused;
    EXPECT_FALSE(LoadCommand(refused, Bytes(RawBlock({Str("Name", "cam"), Int("EngineType", engine)})))) << engine;
    EXPECT_EQ(refused.Data, nullptr) << engine;
  }
}

}  // namespace
}  // namespace sentrova::recognition
