// The plate-recognition network commands: the frames the clients send
// compared byte for byte with frames written by hand, the server's answers
// read from blocks written by the independent writer, and the own forms'
// optional parts.

#include "recognition/commands/LPRNetworkCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognition/records/LPRLibraryOpenALPR.h"
#include "tests/recognition/NetworkTestSupport.h"
#include "tests/recognition/RecognitionTestSupport.h"

namespace sentrova::recognition {
namespace {

using namespace sentrova::testing::recognition_support;
using testing::FrameOf;
using testing::HandFrame;

TEST(LPRNetworkCommands, ThePongIsA33ByteFrameWithAnEmptyBlock) {
  core::TBytes frame;
  // Null params stand for a command with no fields, which is how the pong is written.
  core::EncodeCommandFrame(core::CommandClassOf<TCommCommandLPRPong>()->Name, nullptr, frame);
  // The expected bytes are four leading bytes, a big-endian length of 25, then 1, the name's
  // length 19, the 19 name bytes and the four zeros of the empty block: 4 + 4 + 25 = 33 bytes in
  // all.
  const std::vector<std::uint8_t> expected{0xD1, 0x51, 0xF0, 0x27, 0, 0, 0, 25, 1, 19, 'T', 'C', 'o', 'm', 'm', 'C', 'o',
                                           'm', 'm', 'a', 'n', 'd', 'L', 'P', 'R', 'P', 'o', 'n', 'g', 0, 0, 0, 0};
  EXPECT_EQ(V(frame), expected);
  EXPECT_EQ(frame.size(), 33u);
}

TEST(LPRNetworkCommands, ClientCommandsTravelInTheClassForm) {
  TCommCommandLPRLogin login(false, "", "C1", "AU", "1.2.3");
  // The hand-written block fixes both the field names and the order the class writes them in, so
  // reordering the writes in the command breaks this comparison.
  EXPECT_EQ(FrameOf(login), HandFrame("TCommCommandLPRLogin",
                                      RawBlock({BoolText("Admin", false), Str("Username", ""), Str("CNOnce", "C1"),
                                                Str("Auth", "AU"), Str("Version", "1.2.3")})));

  // The constructor takes the data before the frame type and timestamp, but the block carries
  // Name, Timestamp, FrameType and then FrameData, so wire order does not follow argument order.
  TCommCommandLPRSessionInputData input("cam", core::TBytes{1, 2, 3}, 300, 45000.5);
  EXPECT_EQ(FrameOf(input), HandFrame("TCommCommandLPRSessionInputData",
                                      RawBlock({Str("Name", "cam"), Dbl("Timestamp", 45000.5), Int("FrameType", 300),
                                                Raw("FrameData", {1, 2, 3})})));

  // The same frame from a command that refers to a shared block, whole or
  // as the head that the block's bytes complete on the wire.
  TCommCommandLPRSessionInputData shared("cam", core::MakeSharedBytes(core::TBytes{1, 2, 3}), 300, 45000.5);
  const auto inputFrame = HandFrame("TCommCommandLPRSessionInputData",
                                    RawBlock({Str("Name", "cam"), Dbl("Timestamp", 45000.5), Int("FrameType", 300),
                                              Raw("FrameData", {1, 2, 3})}));
  // A command that refers to a shared block must produce the same bytes as one that owns its copy.
  EXPECT_EQ(FrameOf(shared), inputFrame);
  core::TCommParams headParams;
  // The head params hold every field but the frame bytes. The head frame declares FrameData's
  // size, and appending the block's own bytes must give the whole frame, so head and block can be
  // sent one after the other.
  ASSERT_TRUE(shared.SaveHeadParams(headParams));
  core::TBytes gathered;
  core::EncodeCommandFrameHead(shared.ClassName(), headParams, "FrameData", shared.FrameData->size(), gathered);
  gathered.insert(gathered.end(), shared.FrameData->begin(), shared.FrameData->end());
  EXPECT_EQ(V(gathered), inputFrame);

  TCommCommandLPRSessionExternalSensorControl sensor("cam", lpesStop);
  // The enum travels as its name's text, not as its number.
  EXPECT_EQ(FrameOf(sensor), HandFrame("TCommCommandLPRSessionExternalSensorControl",
                                       RawBlock({Str("Name", "cam"), Str("Action", "lpesStop")})));

  const char* id = "0B13C700-0000-0000-0000-F17735000001";
  // The request id is built from its text and written back as that same text.
  TCommCommandLPRSessionProcessSingleFrame single("cam", core::TDUID::CreateNew(id), core::TBytes{9}, 301, 1.0);
  EXPECT_EQ(FrameOf(single), HandFrame("TCommCommandLPRSessionProcessSingleFrame",
                                       RawBlock({Str("Name", "cam"), Str("RequestID", id), Dbl("Timestamp", 1.0),
                                                 Int("FrameType", 301), Raw("FrameData", {9})})));
}

TEST(LPRNetworkCommands, ServerAnswersReadFromIndependentBlocks) {
  {
    TCommCommandLPRCreateSessionResponse answer;
    auto params = std::make_unique<core::TCommParams>();
    // The response codes are read from their names, as the server writes them.
    ASSERT_TRUE(params->Deserialize(Bytes(RawBlock(
        {Str("Name", "cam"), Str("ResponseCode", "crcErrorAPIKeyUsageMax"), Str("SessionErrorCode", "lsLibraryError")}))));
    ASSERT_TRUE(answer.LoadParams(*params));
    EXPECT_EQ(answer.Name, "cam");
    EXPECT_EQ(answer.ResponseCode, crcErrorAPIKeyUsageMax);
    EXPECT_EQ(answer.SessionErrorCode, lsLibraryError);
  }
  {
    TCommCommandLPRServerHealth health;
    core::TCommParams params;
    ASSERT_TRUE(params.Deserialize(Bytes(RawBlock({Blk("ServerHealth", {Int("GlobalCPUUsage", 81), Int("GlobalMemory", 40),
                                                                        Dbl("AverageGlobalCPUUsage", 87.5)})}))));
    ASSERT_TRUE(health.LoadParams(params));  // no ServerInfo: its defaults stay
    EXPECT_EQ(health.ServerHealth.GlobalCPUUsage, 81);
    EXPECT_EQ(health.ServerHealth.AverageGlobalCPUUsage, 87.5);
  }
  {
    TCommCommandLPRLoginResponse answer;
    core::TCommParams params;
    // "OK" is a text boolean and the level is read from its name.
    ASSERT_TRUE(params.Deserialize(Bytes(RawBlock({BoolText("OK", true), Str("Level", "lalControl")}))));
    ASSERT_TRUE(answer.LoadParams(params));
    EXPECT_TRUE(answer.OK);
    EXPECT_EQ(answer.Level, lalControl);
  }
}

TEST(LPRNetworkCommands, OwnFormsAndTheirOptionalParts) {
  // A single-frame answer without a list writes no "PlateList" and reads
  // back without one; with a list it carries it.
  TCommCommandLPRProcessSingleFrameResponse noList;
  noList.Name = "cam";
  noList.ErrorCode = lsNotInitialized;
  // GetParams writes the command's current fields, and a null PlateList leaves the key out
  // entirely.
  core::TCommParams& written = noList.GetParams();
  EXPECT_FALSE(written.ParamExists("PlateList"));
  // An id that was never set is written as the all-zero text form.
  EXPECT_EQ(V(written.Serialize()), RawBlock({Str("Name", "cam"), Str("RequestID", "00000000-0000-0000-0000-000000000000"),
                                              Int("ErrorCode", lsNotInitialized)}));
  TCommCommandLPRProcessSingleFrameResponse read;
  // A list set before loading must be dropped when the block has none, so stale plates never
  // survive a read.
  read.PlateList = std::make_unique<TLPRLicensePlateDataList>();
  ASSERT_TRUE(read.LoadParams(written));
  EXPECT_EQ(read.PlateList, nullptr);
  EXPECT_EQ(read.ErrorCode, lsNotInitialized);

  TCommCommandLPRProcessSingleFrameResponse withList;
  withList.Name = "cam";
  withList.PlateList = std::make_unique<TLPRLicensePlateDataList>();
  auto plate = std::make_unique<TLPRLicensePlateData>();
  plate->LicensePlate = "ABC1D23";
  // The pointer is released so the unique_ptr does not free the plate a second time once the list
  // holds it.
  withList.PlateList->Add(plate.release());
  TCommCommandLPRProcessSingleFrameResponse readList;
  ASSERT_TRUE(readList.LoadParams(withList.GetParams()));
  ASSERT_NE(readList.PlateList, nullptr);
  ASSERT_EQ(readList.PlateList->Count(), 1);
  EXPECT_EQ(readList.PlateList->Items(0)->LicensePlate, "ABC1D23");

  // A required value missing: false, and the command is still usable.
  core::TCommParams missing;
  ASSERT_TRUE(missing.Deserialize(Bytes(RawBlock({Str("Name", "cam")}))));
  EXPECT_FALSE(TCommCommandLPRProcessSingleFrameResponse().LoadParams(missing));

  // A create read with another engine's type gets that engine's settings object.
  TCommCommandLPRCreateSession create;
  core::TCommParams createParams;
  // The EngineType read from the block chooses the class of the settings object created for Data.
  ASSERT_TRUE(createParams.Deserialize(Bytes(RawBlock({Str("Name", "cam"), Int("EngineType", lprOpenALPR)}))));
  EXPECT_TRUE(create.LoadParams(createParams));
  EXPECT_EQ(create.EngineType, lprOpenALPR);
  EXPECT_NE(dynamic_cast<TLPRConfigurationEngineDataOpenALPR*>(create.Data.get()), nullptr);
  // Written with its ordinal and the settings' block.
  TCommCommandLPRCreateSession sent("cam", create.Data.get(), lprCarmen);
  core::TCommParams& sentParams = sent.GetParams();
  EXPECT_EQ(sentParams.ReadIntegerParam("EngineType", false, -1), lprCarmen);
  // Data holds the settings' own serialized block, byte for byte.
  EXPECT_EQ(V(sentParams.ReadBytesParam("Data", false, {})), V(sent.Data->Serialize()));

  // API keys without "Keys" read as an empty list.
  TCommCommandLPRAPIKeys keys;
  // A key is added first so the test shows that loading empties the list rather than leaving it
  // untouched.
  keys.Keys->Add(TLPRServerAPIKeyData{});
  core::TCommParams empty;
  EXPECT_TRUE(keys.LoadParams(empty));
  EXPECT_EQ(keys.Keys->Count(), 0);
}

}  // namespace
}  // namespace sentrova::recognition
