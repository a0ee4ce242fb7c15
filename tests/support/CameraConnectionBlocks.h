/*
 * Holds one filled camera connection and the raw keys its record is expected to write, so that a
 * test can compare the serialised record byte for byte. Connection sets the fields, and
 * ConnectionParams lists the matching keys in record order, splicing in PTZParams after the URM
 * key. A field changed in one must be changed in the other.
 */
#pragma once
// A filled camera connection and its block written by hand with the
// independent block writer: the object-model tests check the record with it,
// the recognition tests the command that carries it.

#include <cstdint>
#include <string>
#include <vector>

#include "core/Types.h"
#include "model/TypesProtocolo.h"
#include "tests/support/RawBlock.h"

namespace sentrova::testing::camera_connection {

using namespace sentrova::testing::raw_block;

inline model::TCameraConnectionData Connection() {
  model::TCameraConnectionData c;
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
  // 4000000000 is above the signed 32-bit range, so TMO is expected as a cardinal, not an integer.
  c.Timeout = 4000000000u;
  // ttUDP is expected as the integer 2 under TPT.
  c.Transport = model::ttUDP;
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
inline std::vector<RawParam> PTZParams(std::int32_t home) {
  // Each zero field keeps its key and type: a boolean as one zero byte, an integer as LE32(0), and
  // a string or byte value as empty.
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
  // The five axes give ten keys, and each axis writes its minimum before its maximum.
  for (const char* scale : {"Pan", "Tilt", "Zoom", "Focus", "Iris"}) {
    params.push_back({std::string("PTZJoystick") + scale + "ScaleMin", kRawInteger, LE32(0)});
    params.push_back({std::string("PTZJoystick") + scale + "ScaleMax", kRawInteger, LE32(0)});
  }
  return params;
}

inline std::vector<RawParam> ConnectionParams() {
  // Inside the profile the boolean Activate is text, "True", while SSL in the connection is a
  // one-byte boolean. The empty Description is still written.
  const auto profile = RawBlock({
      {"Name", kRawString, Text("Alta")},
      {"Description", kRawString, {}},
      {"Video", kRawBytes, RawBlock({{"Compression", kRawString, Text("vcH264")}, {"Profile", kRawString, Text("p")}})},
      {"Audio", kRawBytes, RawBlock({{"Activate", kRawString, Text("True")}})},
  });
  // Empty lists such as EXP and EPM are written as a block holding only a CO count of zero.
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
  // Home 3 here must match the PTZ Home set in Connection.
  const std::vector<RawParam> ptz = PTZParams(3);
  params.insert(params.end(), ptz.begin(), ptz.end());
  // The analytics pair is written ID then type, but the recognition pair is written type then ID,
  // and the comparison depends on this order.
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

}  // namespace sentrova::testing::camera_connection
