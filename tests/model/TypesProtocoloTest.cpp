#include "model/TypesProtocolo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/model/ModelTestSupport.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

TCameraConnectionData Connection() {
  TCameraConnectionData c;
  c.Name = "Gate";
  c.Model = "M-1";
  c.Firmware = "2.0";
  c.VideoPort = 554;
  c.Address = "10.0.0.9";
  c.Port = 80;
  c.UseSSL = true;
  c.User = "admin";
  c.Password = "s3nh@";
  c.Fingerprint = {0xAB};
  c.Timeout = 4000000000u;
  c.Transport = ttUDP;
  c.Profile.Name = "Alta";
  c.Profile.Video.Compression = core::TVideoCompressionType::vcH264;
  c.Profile.Video.Profile = "p";
  c.Profile.Audio.Activate = true;
  c.UseRelay = true;
  c.PTZ.Home = 3;
  c.AnalyticsCameraID = "a1";
  c.AnalyticsProcessType = 2;
  c.LPRCameraID = "l1";
  c.LPRProcessType = 3;
  return c;
}

// The PTZ keys of the camera record in the full mode for a PTZ whose fields are
// all zero but Home.
std::vector<RawParam> PTZParams(std::int32_t home) {
  std::vector<RawParam> params{
      {"PTZActivate", kRawBoolean, {0}}, {"PTZPTZType", kRawInteger, LE32(0)}, {"PTZDriver", kRawString, {}},
      {"PTZID485", kRawInteger, LE32(0)}, {"PTZCOMPort", kRawInteger, LE32(0)}, {"PTZPresets", kRawString, {}},
      {"PTZHome", kRawInteger, LE32(static_cast<std::uint32_t>(home))},
      {"PTZOperationScheduleSchedule", kRawBytes, {}}, {"PTZOperationScheduleExcludedUserGroups", kRawString, {}},
      {"PTZOperationScheduleExcludedUsers", kRawString, {}}, {"PTZUsageUsageTime", kRawInteger, LE32(0)},
      {"PTZUsageKeepLastUser", kRawBoolean, {0}}, {"PTZLockUnlockTimer", kRawBoolean, {0}},
      {"PTZLockUnlockTime", kRawInteger, LE32(0)}, {"PTZLockUnlockOnDeselect", kRawBoolean, {0}},
      {"PTZPatrolActive", kRawBoolean, {0}}, {"PTZPatrolResumeOnExit", kRawBoolean, {0}},
      {"PTZPatrolAllowStop", kRawBoolean, {0}}, {"PTZPatrolSchemes", kRawBytes, {}},
      {"PTZPatrolResumeAfterTime", kRawBoolean, {0}}, {"PTZPatrolResumeAfterTimeInt", kRawInteger, LE32(0)},
      {"PTZPatrolSchedule", kRawBytes, {}}, {"PTZAuxiliaryList", kRawBytes, {}},
      {"PTZJoystickDelay", kRawInteger, LE32(0)},
  };
  for (const char* scale : {"Pan", "Tilt", "Zoom", "Focus", "Iris"}) {
    params.push_back({std::string("PTZJoystick") + scale + "ScaleMin", kRawInteger, LE32(0)});
    params.push_back({std::string("PTZJoystick") + scale + "ScaleMax", kRawInteger, LE32(0)});
  }
  return params;
}

std::vector<RawParam> ConnectionParams() {
  const auto profile = RawBlock({
      {"Name", kRawString, Text("Alta")},
      {"Description", kRawString, {}},
      {"Video", kRawBytes, RawBlock({{"Compression", kRawString, Text("vcH264")}, {"Profile", kRawString, Text("p")}})},
      {"Audio", kRawBytes, RawBlock({{"Activate", kRawString, Text("True")}})},
  });
  std::vector<RawParam> params{
      {"NAM", kRawString, Text("Gate")},
      {"MDL", kRawString, Text("M-1")},
      {"FWE", kRawString, Text("2.0")},
      {"VPT", kRawInteger, LE32(554)},
      {"ADS", kRawString, Text("10.0.0.9")},
      {"PRT", kRawInteger, LE32(80)},
      {"EXP", kRawBytes, RawBlock({{"CO", kRawInteger, LE32(0)}})},
      {"SSL", kRawBoolean, {1}},
      {"USR", kRawString, Text("admin")},
      {"PWD", kRawString, Text("s3nh@")},
      {"FGP", kRawBytes, {0xAB}},
      {"TMO", kRawCardinal, LE32(4000000000u)},
      {"TPT", kRawInteger, LE32(2)},
      {"PFE", kRawBytes, profile},
      {"URY", kRawBoolean, {1}},
      {"URM", kRawBoolean, {0}},
  };
  const std::vector<RawParam> ptz = PTZParams(3);
  params.insert(params.end(), ptz.begin(), ptz.end());
  const std::vector<RawParam> tail{
      {"AID", kRawString, Text("a1")},
      {"APT", kRawInteger, LE32(2)},
      {"LPT", kRawInteger, LE32(3)},
      {"LID", kRawString, Text("l1")},
      {"EPM", kRawBytes, RawBlock({{"CO", kRawInteger, LE32(0)}})},
  };
  params.insert(params.end(), tail.begin(), tail.end());
  return params;
}

core::TBytes BlockWithout(const std::vector<std::string>& without) {
  std::vector<RawParam> params;
  for (const RawParam& p : ConnectionParams()) {
    bool drop = false;
    for (const std::string& name : without) drop = drop || p.Name == name;
    if (!drop) params.push_back(p);
  }
  const auto block = RawBlock(params);
  return core::TBytes(block.begin(), block.end());
}

TEST(CameraConnectionData, TheBlockWithItsPasswordInPlain) {
  const core::TBytes block = Connection().Serialize();
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.end()), RawBlock(ConnectionParams()));
  TCameraConnectionData back;
  ASSERT_TRUE(back.Deserialize(block));
  EXPECT_EQ(back.Serialize(), block);
  EXPECT_EQ(back.Password, "s3nh@");
  EXPECT_EQ(back.Transport, ttUDP);
  EXPECT_EQ(back.Timeout, 4000000000u);
  EXPECT_EQ(back.Profile.Video.Compression, core::TVideoCompressionType::vcH264);
  EXPECT_EQ(back.PTZ.Home, 3);
}

TEST(CameraConnectionData, RequiredKeysAndTheReadersOrder) {
  struct Case {
    const char* What;
    std::vector<std::string> Without;
    bool Result;
    std::string Fingerprint;  // "FGP", read before "TMO"
    std::string LPRCameraID;  // "LID", read after "APT" and before "LPT"
    std::string Profile;  // "PFE", read last
  };
  for (const Case& c : std::vector<Case>{
           {"all there", {}, true, "\xAB", "l1", "Alta"},
           {"no TMO", {"TMO"}, false, "\xAB", "stale", "stale"},
           {"no VPT", {"VPT"}, false, "stale", "stale", "stale"},
           {"no APT", {"APT"}, false, "\xAB", "stale", "stale"},
           {"no LPT: LID was read", {"LPT"}, false, "\xAB", "l1", "stale"},
           {"no EXP: an empty port array", {"EXP"}, true, "\xAB", "l1", "Alta"},
           {"no PFE: the profile's defaults", {"PFE"}, true, "\xAB", "l1", ""},
       }) {
    TCameraConnectionData d;
    d.Fingerprint = {'s'};
    d.LPRCameraID = "stale";
    d.Profile.Name = "stale";
    d.ExtraPorts = {{true, "x", 1}};
    EXPECT_EQ(d.Deserialize(BlockWithout(c.Without)), c.Result) << c.What;
    if (c.Fingerprint != "stale") {
      EXPECT_EQ(std::string(d.Fingerprint.begin(), d.Fingerprint.end()), c.Fingerprint) << c.What;
      EXPECT_EQ(d.Name, "Gate") << c.What;
      EXPECT_TRUE(d.ExtraPorts.empty()) << c.What;
    }
    EXPECT_EQ(d.LPRCameraID, c.LPRCameraID) << c.What;
    EXPECT_EQ(d.Profile.Name, c.Profile) << c.What;
  }
}

TEST(CameraConnectionData, ClearKeepsWhatTheLinkDoesNotOwn) {
  TLPRConnectionData lpr;
  lpr.Address = "h";
  lpr.Port = 1;
  lpr.ExtraPorts = {{}};
  lpr.ProcessingType = 3;
  lpr.ExternalID = "cam-7";
  lpr.Clear();
  EXPECT_EQ(lpr.Address, "");
  EXPECT_EQ(lpr.Port, 0);
  EXPECT_TRUE(lpr.ExtraPorts.empty());
  EXPECT_EQ(lpr.ProcessingType, 3);
  EXPECT_EQ(lpr.ExternalID, "cam-7");

  TAnalyticsConnectionData analytics;
  analytics.ExternalID = "x";
  analytics.Data = {1};
  analytics.Profile.Name = "p";
  analytics.ProcessingType = 2;
  analytics.ExtraParameters = {{}};
  analytics.Clear();
  EXPECT_EQ(analytics.ExternalID, "");
  EXPECT_TRUE(analytics.Data.empty());
  EXPECT_EQ(analytics.Profile.Name, "");
  EXPECT_TRUE(analytics.ExtraParameters.empty());
  EXPECT_EQ(analytics.ProcessingType, 2);
}

}  // namespace
}  // namespace sentrova::model
