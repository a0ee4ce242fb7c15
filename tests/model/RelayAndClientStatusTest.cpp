/*
 * Covers the relay audio command, the client object status records and their command, and
 * registration of the model's commands by name. The audio command writes its format as a nested
 * block, followed by the raw samples, a date-time stamp and the camera text. When received, it
 * holds its own copy of the samples. Client status IDs join a number for the type with the name,
 * and the status command writes its list as one compressed blob. The last test runs the core and
 * model start-up registrations and initialisation, then makes every listed command from its class
 * name, including one decoded from an encoded frame.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CoreRoutines.h"
#include "core/LocaleText.h"
#include "core/StartupRoutines.h"
#include "model/ClientObjectStatusLibrary.h"
#include "model/ModelRoutines.h"
#include "model/RelayLibrary.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/StartupRegistry.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

TEST(RelaySendAudio, SamplesTravelByteForByteAndTheCommandOwnsWhatItReceived) {
  std::vector<std::uint8_t> samples(1600);
  // Multiplying by 7 wraps modulo 256, so each byte can be checked against its index, for example
  // index 5 holds 35.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7);
  TCommCommandRelaySendAudio send;
  send.AudioData.Info = {2, 8000, 16};
  // The sending command only points into this vector and does not own the samples.
  send.AudioData.Data = samples.data();
  send.AudioData.Len = static_cast<std::int32_t>(samples.size());
  send.AudioData.Timestamp = 45000.25;
  send.Cameras = "Gate";
  const core::TBytes block = CommandBlock(send);
  // Order of the lines: the nested Info block, the samples verbatim, Timestamp as a date-time line
  // carrying a double, then Cameras.
  EXPECT_EQ(V(block), RawBlock({{"Info", kRawBytes,
                                 RawBlock({{"Channels", kRawInteger, LE32(2)},
                                           {"SamplesPerSecond", kRawInteger, LE32(8000)},
                                           {"BitsPerSample", kRawInteger, LE32(16)}})},
                                {"Data", kRawBytes, samples},
                                {"Timestamp", kRawDateTime, DoubleBytes(45000.25)},
                                {"Cameras", kRawString, Text("Gate")}}));

  TCommCommandRelaySendAudio received;
  ASSERT_TRUE(LoadCommand(received, block));
  // Zeroing the sender's buffer after loading proves the received command reads from its own
  // memory.
  samples.assign(samples.size(), 0);  // the sender's buffer goes away; the command has its own
  EXPECT_EQ(received.AudioData.Info.SamplesPerSecond, 8000);
  EXPECT_EQ(received.AudioData.Info.BitsPerSample, 16);
  ASSERT_EQ(received.AudioData.Len, 1600);
  const auto* data = static_cast<const std::uint8_t*>(received.AudioData.Data);
  EXPECT_EQ(data[5], 35);
  EXPECT_EQ(received.Cameras, "Gate");
}

TEST(RelaySendAudio, EmptyMissingAndUnsuppliedSamples) {
  TCommCommandRelaySendAudio none;
  none.AudioData.Info = {1, 8000, 8};
  TCommCommandRelaySendAudio back;
  // No samples at all is valid and loads back with a length of zero.
  ASSERT_TRUE(LoadCommand(back, CommandBlock(none)));
  EXPECT_EQ(back.AudioData.Len, 0);

  // A null pointer with a positive length: refused, nothing written, no crash.
  TCommCommandRelaySendAudio unsupplied;
  // A length with a null data pointer: saving must refuse rather than read through the pointer.
  unsupplied.AudioData.Len = 4096;
  core::TCommParams params;
  EXPECT_FALSE(unsupplied.SaveParams(params));
  EXPECT_EQ(params.Count(), 0);

  // A required value missing fails the load even though "Info" decodes.
  const auto info = RawBlock({{"Channels", kRawInteger, LE32(1)}, {"SamplesPerSecond", kRawInteger, LE32(8000)},
                              {"BitsPerSample", kRawInteger, LE32(8)}});
  const auto shortInfo = RawBlock({{"Channels", kRawInteger, LE32(1)}});
  // Each block lacks a required piece: the Timestamp, the two Info values, or the whole Info
  // block. Every load fails and the length stays zero.
  for (const auto& block : {RawBlock({{"Info", kRawBytes, info}, {"Data", kRawBytes, {1}}}),
                            RawBlock({{"Info", kRawBytes, shortInfo}, {"Timestamp", kRawDateTime, DoubleBytes(1)}}),
                            RawBlock({{"Data", kRawBytes, {1}}, {"Timestamp", kRawDateTime, DoubleBytes(1)}})}) {
    TCommCommandRelaySendAudio partial;
    EXPECT_FALSE(LoadCommand(partial, Bytes(block)));
    EXPECT_EQ(partial.AudioData.Len, 0);
  }
}

TEST(ClientObjectStatus, IdsListsAndTheirCommand) {
  const TClientObjectStatus gate{soCamera, "Gate", 2};
  // The ID is the object type's number (1 for soCamera) followed by an underscore and the name.
  EXPECT_EQ(gate.ID(), "1_Gate");

  TClientObjectStatusList sorted({core::loSorted});
  sorted.Add({soIODevice, "Box", 0});
  sorted.Add(gate);
  // The key differs in case and status. The locale comparison on IDs still finds the camera, which
  // sorts first, at index 0.
  const int found = sorted.BinarySearch(TClientObjectStatus{soCamera, "GATE", 0},
                                        [&](const TClientObjectStatus& a, const TClientObjectStatus& b) {
                                          return core::CompareTextLocale(a.ID(), b.ID());
                                        });
  EXPECT_EQ(found, 0);

  TCommCommandClientObjectStatusData command;
  command.List->Add(gate);
  const auto blob = RawBlock({{"CO", kRawInteger, LE32(1)},
                              {"REC0", kRawBytes,
                               RawBlock({{"ObjectType", kRawString, Text("soCamera")},
                                         {"ObjectName", kRawString, Text("Gate")},
                                         {"ObjectStatus", kRawInteger, LE32(2)}})}});
  core::TCommParams params;
  params.Deserialize(CommandBlock(command));
  // The "List" line is compressed. Once decompressed, it has the CO and REC0 layout, with the
  // object type written by name.
  EXPECT_EQ(Unzlib(V(params.ReadBytesParam("List", false, {}))), blob);
  TCommCommandClientObjectStatusData back;
  ASSERT_TRUE(LoadCommand(back, CommandBlock(command)));
  ASSERT_EQ(back.List->Count(), 1);
  EXPECT_EQ(back.List->Items(0).ObjectType, soCamera);

  TCommCommandClientObjectStatusData empty;
  // Loading an empty command into a command that already holds an item leaves its list empty.
  ASSERT_TRUE(LoadCommand(back, CommandBlock(empty)));
  EXPECT_EQ(back.List->Count(), 0);
  // Three bytes that do not form a valid list blob make the load fail.
  EXPECT_FALSE(LoadCommand(back, Bytes(RawBlock({{"List", kRawBytes, {1, 2, 3}}}))));
}

// Every command of these units is registered by the model's start-up entry,
// in its unit's order, and is made by name from a received frame.
class ModelRegistrationII : public testing::StartupRegistryTest {
  // Each test gets its own empty in-memory registry store, so no settings carry over between
  // tests.
  platform::ScopedRegistryStore Scope{std::make_shared<platform::MemoryRegistryStore>()};
};

TEST_F(ModelRegistrationII, EveryNewCommandIsCreatableByName) {
  core::RegisterCoreRoutines();
  RegisterModelRoutines();
  // Both registrations must run before the initialisation procedures; the test requires the call
  // to return 0.
  ASSERT_EQ(core::RunInitializationProcs(nullptr), 0u);
  for (const char* name : {
           // cameras
           "TCommCommandGetCameraData", "TCommCommandCameraData", "TCommCommandSetCameras", "TCommCommandDelCameras",
           "TCommCommandDelCamerasResponse", "TCommCommandGetCamerasStatus", "TCommCommandCamerasStatus",
           "TCommCommandGetCameraSnapshot", "TCommCommandCameraSnapshot", "TCommCommandGetCameraPrivacyModeState",
           "TCommCommandCameraPrivacyModeState", "TCommCommandSetCameraPrivacyModeState", "TCommCommandSetCameraPreset",
           "TCommCommandSetCameraPresetResponse", "TCommCommandNotifyCameraPTZUsage", "TCommCommandGetCameraPTZUsage",
           "TCommCommandCameraPTZUsage", "TCommCommandCameraPTZOutOfSchedule",
           // playback
           "TCommCommandPlaybackOpenSession", "TCommCommandPlaybackSessionOpened", "TCommCommandPlaybackCloseSession",
           "TCommCommandPlaybackGetFrame", "TCommCommandPlaybackFrame", "TCommCommandPlaybackExtendSession",
           "TCommCommandPlaybackSessionUpdated", "TCommCommandPlaybackSessionMessage",
           "TCommCommandPlaybackGetTimelineData", "TCommCommandPlaybackTimelineData", "TCommCommandPlaybackGetSnapshot",
           "TCommCommandPlaybackSnapshot", "TCommCommandPlaybackClearPendingSnapshots", "TCommCommandPlaybackExportStart",
           "TCommCommandPlaybackExportEnd", "TCommCommandPlaybackGetArchivedRecords",
           "TCommCommandPlaybackArchivedRecords", "TCommCommandPlaybackGetAvailableDays",
           "TCommCommandPlaybackAvailableDays",
           // mobile camera server
           "TCommCommandMCSLoginRequired", "TCommCommandMCSLogin", "TCommCommandMCSLoginResponse", "TCommCommandMCSPing",
           "TCommCommandMCSPong", "TCommCommandMCSGetMobileDeviceList", "TCommCommandMCSMobileDeviceList",
           "TCommCommandMCSGetMobileDevice", "TCommCommandMCSMobileDevice", "TCommCommandMCSSetMobileDevice",
           "TCommCommandMCSDelMobileDevice", "TCommCommandMCSMobileDeviceResponse",
           "TCommCommandMCSSetMobileDeviceActive", "TCommCommandMCSGetConfig", "TCommCommandMCSConfig",
           "TCommCommandMCSSetConfig", "TCommCommandMCSSetConfigResponse", "TCommCommandMCSResetAdminPassword",
           "TCommCommandMCSResetAdminPasswordResponse", "TCommCommandMCSGetStatus", "TCommCommandMCSStatus",
           // users
           "TCommCommandGetUserDataList", "TCommCommandUserDataList", "TCommCommandGetUserExtendedInfo",
           "TCommCommandUserExtendedInfo", "TCommCommandGetUserGroupExtendedInfo", "TCommCommandUserGroupExtendedInfo",
           "TCommCommandGetUserNames", "TCommCommandUserNames", "TCommCommandGetUser", "TCommCommandUser",
           "TCommCommandUserErrorWeakPassword", "TCommCommandUserRequestChangePassword",
           "TCommCommandUserWeakPasswordNotification", "TCommCommandSetUsers", "TCommCommandBlockUser",
           "TCommCommandUserPolicies", "TCommCommandUserWatermark", "TCommCommandGetUserGroupDataList",
           "TCommCommandUserGroupDataList", "TCommCommandGetUserGroupNames", "TCommCommandUserGroupNames",
           "TCommCommandGetUserGroup", "TCommCommandUserGroup", "TCommCommandSetUserGroups", "TCommCommandUserGroupsOK",
           "TCommCommandGetDomainUserDataList", "TCommCommandDomainUserDataList", "TCommCommandGetUsersOptions",
           "TCommCommandSetUsersOptions", "TCommCommandSetUsersOptionsOK", "TCommCommandUsersOptions",
           // audio, relay, client object status
           "TCommCommandGetAudioOutputDeviceGroup", "TCommCommandAudioOutputDeviceGroup",
           "TCommCommandSetAudioOutputDeviceGroup", "TCommCommandDelAudioOutputDeviceGroup",
           "TCommCommandGetAudioOutputDeviceGroupDataList", "TCommCommandAudioOutputDeviceGroupDataList",
           "TCommCommandRelayOK", "TCommCommandRelayError", "TCommCommandRelaySendAudio",
           "TCommCommandSetClientObjectStatusMonitor", "TCommCommandClientObjectStatusData"}) {
    core::TCommParams empty;
    // Made from empty params, so only the lookup by name is tested here, not the content.
    const auto command = core::CreateCommCommand(name, empty);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->ClassName(), name);
  }

  // A relay command through the frame, as a peer sends it.
  std::vector<std::uint8_t> samples{1, 2, 3, 4};
  TCommCommandRelaySendAudio send;
  send.AudioData.Info = {1, 8000, 16};
  send.AudioData.Data = samples.data();
  send.AudioData.Len = 4;
  core::TBytes frame;
  // Encodes the class name and the params together, as a peer would send them.
  core::EncodeCommandFrame(send.ClassName(), &send.GetParams(), frame);
  std::string name;
  core::TCommParams params;
  // A positive return means a whole frame was decoded into the name and the params.
  ASSERT_GT(core::DecodeCommandFrame(frame.data(), static_cast<int>(frame.size()), name, params), 0);
  const auto made = core::CreateCommCommand(name, params);
  // The dynamic_cast checks that the name made the concrete relay class, with its samples length
  // restored.
  const auto* relay = dynamic_cast<const TCommCommandRelaySendAudio*>(made.get());
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(relay->AudioData.Len, 4);
}

}  // namespace
}  // namespace sentrova::model
