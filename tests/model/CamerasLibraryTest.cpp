/*
 * Checks how cameras are turned into parameter blocks and read back, and the commands that carry
 * them. A fixture camera with a non-default value in nearly every field is serialized in full,
 * view and filters modes. Each result is compared byte for byte with a block built separately from
 * a hand-written key table. Each table row carries a bitmask of the modes that write it, and view
 * mode also writes the credential rows when relay is off. Further tests cover round trips, the
 * defaults read from an empty block, refusal of damaged or oversized input, sorted lists, status
 * records and the wire form of several commands.
 */
#include "model/CamerasLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/FuncoesCrypt.h"
#include "core/GeneralHelpers.h"
#include "core/LocaleText.h"
#include "tests/model/ModelTestSupport.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

// The compressed older manual-event list of one event "Gate" without a
// description, and its live-view form as a viewing client receives it.
std::string StoredManualEvents() { return core::CompressText("4-CO:113-EV1:7-NO:Gate"); }
// The view form is uncompressed and ends with an empty description entry that the stored text
// lacks. Both view-mode serialization and MakeLiveViewManualEvents must produce exactly this text.
const char* const kLiveViewManualEvents = "4-CO:118-EV1:7-NO:Gate3-DE:";

// EachModeWritesItsKeysByteForByte expects this exact text under GeneralConnectionUsername, so the
// writer's username encryption must always give this ciphertext for this input.
const char* const kUsernameCipher = "16-EV1:9HMN3X4muw==";  // "segredo" under the built-in passphrase

// Fills the 16 bytes with first, first+1, and so on; Identifier(16) gives 16..31. Values past 255
// wrap because of the uint8_t cast. Two identifiers built from different starts never share a
// first byte, which keeps the DUID and Group rows apart.
core::TDUID Identifier(std::uint8_t first) {
  core::TDUID duid;
  for (std::uint8_t i = 0; i < 16; ++i) duid.Bytes[i] = static_cast<std::uint8_t>(first + i);
  return duid;
}

// The group text differs for each event, so an action set written under the wrong event's keys
// shows up as a byte mismatch. AddActions expects the same layout: the action byte 0xA1, the group
// as ReceiversUserGroups and "ru" as ReceiversUsers.
TEventActions Actions(const std::string& group) {
  TEventActions actions;
  actions.Actions = {0xA1};
  actions.Receivers = {group, "ru"};
  return actions;
}

// A camera with a value other than the default in nearly every field.
TCameraData Camera(bool relay) {
  TCameraData c;
  auto& g = c.General;
  // Byte values 0..15, matching duid(0) in CameraRows.
  g.DUID = Identifier(0);
  g.Name = "Gate";
  g.Description = "north gate";
  g.Model = "M-1";
  g.Firmware = "2.0";
  g.Channel = 2;
  g.Shortcut = "G1";
  g.Latitude = -23.5f;
  g.Longitude = -46.25f;
  g.Memo = "memo";
  // The empty-block test expects GeneralActivate to default to true, so false here is visible.
  g.Activate = false;
  g.Group = Identifier(16);
  g.Directory = "/rec/gate";
  g.Connection.Address = "10.0.0.9";
  g.Connection.Port = 8080;
  g.Connection.ExtraPorts = {{true, "RTSP", 554}};
  g.Connection.UseSSL = true;
  // The credentials are set in plain text; the writer must store them encrypted, which the
  // credentials test checks against the raw block bytes.
  g.Connection.Username = "segredo";
  g.Connection.Password = "s3nh@";
  g.Connection.Timeout = 15000;
  // The table expects ttUDP to be written as the integer 2.
  g.Connection.Transport = ttUDP;

  auto& m = c.MotionDetection;
  // Written as 2 under MotionDetectionDetectionType.
  m.DetectionType = mdDevice;
  m.UseIFrameOnly = true;
  m.EndInterval = 2500;
  m.MinDuration = 7;
  m.Profile = {true, "Alta"};
  // tdmExcluir is written as 2 under MotionDetectionSensorDetectionType; 55 differs from the
  // default 80.
  m.Sensor = {"area", tdmExcluir, 55};
  m.AutoDisable.PTZ = {true, true, 9};

  c.Audio.Input.Activate = false;
  c.Audio.Output.Activate = false;
  c.Image.Attributes = {1, 2, 3, 4, 5, 200};
  c.Image.Filters = {true, false, true, false, true, 4, true, {true, true, {9, 9}}};
  // ltFisheye is written as 2 under LensLensType, followed by the two lens data bytes.
  c.Lens = {ltFisheye, {1, 2}};

  auto& s = c.Streaming;
  s.MediaProfiles = "4-CO:0";
  s.Recording.MediaProfile = "Rec";
  s.Recording.ProfileChange.ChangeOnMotion = true;
  s.Recording.ProfileChange.ChangeOnEvent = {true, "s", "e"};
  s.Recording.ProfileChange.MediaProfile = "Alt";
  s.Recording.ProfileChange.Bookmark = {true, 0xFF00, "switch"};
  s.Recording.SnapshotBuffer = {true, 8};
  // The last member is relay. It is the only argument of Camera that changes, and it also decides
  // whether view mode carries the credentials.
  s.Visualization = {"192.168.0.2", 81, "cam.example", 8081, 5000, "Live", "Mob", {true, "Sel"}, relay};

  auto& r = c.Recording;
  // rtMotion is written as 3 under RecordingConfigRecordingType; the defaults test expects 2 for
  // an empty camera.
  r.Config = {rtMotion, 45, true, 4, 6, {{1}, "ie", "fe"}};
  // shsFailover is written as 1 under RecordingSelfHealingSource.
  r.SelfHealing = {true, shsFailover, {false, 0x00FF00, "heal", true}};
  r.Archiving = {true, "/arch", false, 5, 2, {2}, false, true, "ops"};
  // cmAnalytics is written as 1 under RecordingMetadataMetadataType.
  r.Metadata = {true, cmAnalytics, "src"};

  c.Rights.Playback = {"u1", "g1"};
  c.Rights.LiveView = {"u2", "g2"};
  c.Rights.PTZ = {"u3", "g3"};
  c.Rights.Audio = {{"u4", "g4"}, {"u5", "g5"}};

  auto& p = c.PTZ;
  p.Activate = false;
  // Written as 2, where the default is 1.
  p.PTZType = ptzAnalog;
  p.Driver = "pelco";
  p.ID485 = 3;
  p.COMPort = 4;
  p.Presets = "p";
  p.Home = 2;
  p.OperationSchedule = {{3}, "xg", "xu"};
  p.Usage = {90, true};
  p.Lock = {true, 30, false};
  // The aggregate order is not the write order. The PTZPatrol rows of the table show which value
  // each key carries, for example 15 under PTZPatrolResumeAfterTimeInt and {5} under
  // PTZPatrolSchemes.
  p.Patrol = {false, false, 15, false, true, {4}, {5}};
  p.Auxiliary.List = {6};
  // The delay comes first, then a min/max pair each for pan, tilt, zoom, focus and iris. The
  // negative minimums test how the signed values are encoded.
  p.Joystick = {150, {-10, 10}, {-11, 11}, {-12, 12}, {-13, 13}, {-14, 14}};

  c.IO.Input = {"in", 1000, 5000, {7}, true};
  c.IO.Output.Scripts = "out";
  c.IO.VPorts.DigitalPortCount = 2;
  // The default is 1, so 0 shows up in the block.
  c.IO.VPorts.DigitalPortState = 0;

  auto& e = c.Events;
  // The camera stores the compressed text; the full mode writes it unchanged, and view mode writes
  // the expanded live-view form.
  e.ManualEvents = StoredManualEvents();
  e.Communication.Failure = {false, 90, false, Actions("cf")};
  e.Communication.Restored = {false, false, Actions("cr")};
  e.Recording.Failure = {false, 100, Actions("rf")};
  e.Recording.Restored = {false, false, Actions("rr")};
  e.MotionDetection = {true, 11, 301, Actions("md"), {8}};
  e.AudioDetection.High = {true, 60, 2.5, {9}, Actions("ah")};
  e.AudioDetection.Low = {true, 20, 0.5, {10}, Actions("al")};
  e.DeviceEvents = {true, {11}};

  // pmBlurred is written as 1 under PrivacyPrivacyMaskMaskType.
  c.Privacy.PrivacyMask = {"mask", pmBlurred, 7, "pu", "pg"};
  // cpAllow is written as 1 under PrivacyPrivacyModeLogic.
  c.Privacy.PrivacyMode = {cpAllow, true, 300, true, true, "mg", "mu"};
  c.ObjectLinks.ObjectLinks = {12};
  c.OperationalMaps.IconFilename = "icon.png";
  // One parameter driver of type 3 holding one parameter "k" with value "v". It is written as a
  // nested array record.
  c.ExtraParameters.ExtraParameters = {{3, {{"k", "v"}}}};
  return c;
}

// The modes a key is written in, as the column of the camera table says.
enum : unsigned { F = 1, V_ = 2, X = 4, FV = F | V_, FVX = F | V_ | X, VNoRelay = 8 };

// One expected key: its name, its raw type tag, the encoded value bytes and the mask of modes that
// write it. Expected keeps a row when the mode's bit is set, or when VNoRelay is set for view mode
// without relay.
struct Row {
  std::string Key;
  std::uint8_t Type;
  std::vector<std::uint8_t> Data;
  unsigned Modes;
};

// The value is cast to unsigned before the 32-bit little-endian encoding, so -10 goes out as its
// two's-complement bytes and reads back as -10.
Row I(const std::string& key, std::int32_t value, unsigned modes) {
  return {key, kRawInteger, LE32(static_cast<std::uint32_t>(value)), modes};
}
// A boolean is a single byte, 1 or 0.
Row B(const std::string& key, bool value, unsigned modes) { return {key, kRawBoolean, {value ? std::uint8_t{1} : std::uint8_t{0}}, modes}; }
// Strings go through the test-support Text encoder, the same one RawBlock users rely on elsewhere
// in this file.
Row S(const std::string& key, const std::string& value, unsigned modes) { return {key, kRawString, Text(value), modes}; }
// Byte values go out exactly as given, with no length or compression applied here.
Row Y(const std::string& key, const std::vector<std::uint8_t>& value, unsigned modes) {
  return {key, kRawBytes, value, modes};
}
// Each event's action set writes these three keys in this order, only in full mode. For example,
// prefix "EventsMotionDetectionEventActions" gives "EventsMotionDetectionEventActionsActions",
// then ...ReceiversUserGroups and ...ReceiversUsers.
void AddActions(std::vector<Row>& rows, const std::string& prefix, const std::string& group) {
  rows.push_back(Y(prefix + "Actions", {0xA1}, F));
  rows.push_back(S(prefix + "ReceiversUserGroups", group, F));
  rows.push_back(S(prefix + "ReceiversUsers", "ru", F));
}

// The camera table, key by key in write order, for Camera(relay): written
// here from the table itself, not by our writer.
std::vector<Row> CameraRows(bool relay) {
  // The expected password comes from TSimpleConfigCrypt::EncryptValue. The byte comparison holds
  // only while the writer's stored text for "s3nh@" equals this output.
  const std::string password = core::TSimpleConfigCrypt::EncryptValue("s3nh@");
  // Gives the same bytes as Identifier, as a plain vector for the Y rows.
  const auto duid = [](std::uint8_t first) {
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t i = 0; i < 16; ++i) bytes.push_back(static_cast<std::uint8_t>(first + i));
    return bytes;
  };
  // The order of the rows is the order of the keys in the block. Expected keeps the order and only
  // drops rows, so a key moved in the writer fails the whole comparison. Two rows share the key
  // EventsManualEvents, one for full mode and one for view mode, so each mode writes exactly one
  // of them.
  std::vector<Row> rows{
      Y("GeneralDUID", duid(0), FV),
      S("GeneralName", "Gate", FV),
      S("GeneralDescription", "north gate", FV),
      S("GeneralModel", "M-1", FV),
      S("GeneralFirmware", "2.0", FV),
      I("GeneralChannel", 2, FV),
      S("GeneralShortcut", "G1", FV),
      {"GeneralLatitude", kRawSingle, SingleBytes(-23.5f), FV},
      {"GeneralLongitude", kRawSingle, SingleBytes(-46.25f), FV},
      S("GeneralMemo", "memo", FV),
      B("GeneralActivate", false, FV),
      Y("GeneralGroup", duid(16), FV),
      S("GeneralDirectory", "/rec/gate", F),
      S("GeneralConnectionAddress", "10.0.0.9", F),
      I("GeneralConnectionPort", 8080, F),
      I("GeneralConnectionExtraPortsCO", 1, F),
      Y("GeneralConnectionExtraPortsREC0",
        RawBlock({{"Active", kRawBoolean, {1}}, {"PortType", kRawString, Text("RTSP")}, {"Port", kRawInteger, LE32(554)}}),
        F),
      B("GeneralConnectionUseSSL", true, F | VNoRelay),
      S("GeneralConnectionUsername", kUsernameCipher, F | VNoRelay),
      S("GeneralConnectionPassword", password, F | VNoRelay),
      I("GeneralConnectionTimeout", 15000, F),
      I("GeneralConnectionTransport", 2, FV),
      I("MotionDetectionDetectionType", 2, F),
      B("MotionDetectionUseIFrameOnly", true, F),
      I("MotionDetectionEndInterval", 2500, F),
      I("MotionDetectionMinimumDuration", 7, F),
      B("MotionDetectionProfileUseProfile", true, F),
      S("MotionDetectionProfileProfile", "Alta", F),
      S("MotionDetectionSensorArea", "area", F),
      I("MotionDetectionSensorDetectionType", 2, F),
      I("MotionDetectionSensorSensitivity", 55, F),
      B("MotionDetectionAutoDisablePTZDisableOnPTZOperation", true, F),
      B("MotionDetectionAutoDisablePTZDisableOnPTZPreset", true, F),
      I("MotionDetectionAutoDisablePTZHoldoffTime", 9, F),
      B("AudioInputActivate", false, FV),
      B("AudioOutputActivate", false, FV),
      I("ImageAttributesRed", 1, FVX),
      I("ImageAttributesGreen", 2, FVX),
      I("ImageAttributesBlue", 3, FVX),
      I("ImageAttributesContrast", 4, FVX),
      I("ImageAttributesBrightness", 5, FVX),
      I("ImageAttributesSaturation", 200, FVX),
      B("ImageFiltersFlip", true, FVX),
      B("ImageFiltersFlop", false, FVX),
      B("ImageFiltersGrayscale", true, FVX),
      B("ImageFiltersInvert", false, FVX),
      B("ImageFiltersSharpen", true, FVX),
      I("ImageFiltersSharpenFactor", 4, FVX),
      B("ImageFiltersDeinterlacing", true, FVX),
      B("ImageFiltersCropActivate", true, FVX),
      B("ImageFiltersCropBilinearStretch", true, FVX),
      Y("ImageFiltersCropData", {9, 9}, FVX),
      I("LensLensType", 2, FV),
      Y("LensData", {1, 2}, FV),
      S("StreamingMediaProfiles", "4-CO:0", FV),
      S("StreamingRecordingMediaProfile", "Rec", FV),
      B("StreamingRecordingProfileChangeChangeOnMotion", true, F),
      S("StreamingRecordingProfileChangeMediaProfile", "Alt", F),
      B("StreamingRecordingProfileChangeChangeOnEventActive", true, F),
      S("StreamingRecordingProfileChangeChangeOnEventStartEvents", "s", F),
      S("StreamingRecordingProfileChangeChangeOnEventEndEvents", "e", F),
      B("StreamingRecordingProfileChangeBookmarkActivate", true, F),
      I("StreamingRecordingProfileChangeBookmarkColor", 0xFF00, F),
      S("StreamingRecordingProfileChangeBookmarkDescription", "switch", F),
      B("StreamingRecordingSnapshotBufferActivate", true, F),
      I("StreamingRecordingSnapshotBufferSize", 8, F),
      S("StreamingVisualizationInternalAddress", "192.168.0.2", FV),
      I("StreamingVisualizationInternalPort", 81, FV),
      S("StreamingVisualizationExternalAddress", "cam.example", FV),
      I("StreamingVisualizationExternalPort", 8081, FV),
      I("StreamingVisualizationTimeout", 5000, FV),
      S("StreamingVisualizationMediaProfile", "Live", FV),
      S("StreamingVisualizationMobileMediaProfile", "Mob", FV),
      B("StreamingVisualizationRelay", relay, FV),
      B("StreamingVisualizationCameraSelectionActive", true, FV),
      S("StreamingVisualizationCameraSelectionChangeMediaProfile", "Sel", FV),
      I("RecordingConfigRecordingType", 3, F),
      I("RecordingConfigRecordingDays", 45, F),
      B("RecordingConfigKeepConnectionOpen", true, F),
      I("RecordingConfigBufferPre", 4, F),
      I("RecordingConfigBufferPos", 6, F),
      Y("RecordingConfigSchedulingSchedule", {1}, F),
      S("RecordingConfigSchedulingInitialEvents", "ie", F),
      S("RecordingConfigSchedulingFinalEvents", "fe", F),
      B("RecordingSelfHealingActivate", true, F),
      I("RecordingSelfHealingSource", 1, F),
      B("RecordingSelfHealingBookmarkActivate", false, F),
      I("RecordingSelfHealingBookmarkColor", 0x00FF00, F),
      S("RecordingSelfHealingBookmarkDescription", "heal", F),
      B("RecordingSelfHealingBookmarkAutoDownload", true, F),
      B("RecordingArchivingActivate", true, F),
      S("RecordingArchivingDirectory", "/arch", F),
      B("RecordingArchivingWipeRecordings", false, F),
      I("RecordingArchivingWipeRecordingsDays", 5, F),
      I("RecordingArchivingSyncDays", 2, F),
      Y("RecordingArchivingOperationSchedule", {2}, F),
      B("RecordingArchivingArchivingErrorAlert", false, F),
      B("RecordingArchivingArchivingCompleteAlert", true, F),
      S("RecordingArchivingAlertGroup", "ops", F),
      B("RecordingMetadataActivate", true, F),
      I("RecordingMetadataMetadataType", 1, F),
      S("RecordingMetadataSourceObject", "src", F),
      S("RightsPlaybackUsers", "u1", F),
      S("RightsPlaybackUserGroups", "g1", F),
      S("RightsLiveViewUsers", "u2", F),
      S("RightsLiveViewUserGroups", "g2", F),
      S("RightsPTZUsers", "u3", F),
      S("RightsPTZUserGroups", "g3", F),
      S("RightsAudioListenUsers", "u4", F),
      S("RightsAudioListenUserGroups", "g4", F),
      S("RightsAudioSpeakUsers", "u5", F),
      S("RightsAudioSpeakUserGroups", "g5", F),
      B("PTZActivate", false, FV),
      I("PTZPTZType", 2, FV),
      S("PTZDriver", "pelco", FV),
      I("PTZID485", 3, FV),
      I("PTZCOMPort", 4, FV),
      S("PTZPresets", "p", FV),
      I("PTZHome", 2, FV),
      Y("PTZOperationScheduleSchedule", {3}, FV),
      S("PTZOperationScheduleExcludedUserGroups", "xg", FV),
      S("PTZOperationScheduleExcludedUsers", "xu", FV),
      I("PTZUsageUsageTime", 90, F),
      B("PTZUsageKeepLastUser", true, F),
      B("PTZLockUnlockTimer", true, F),
      I("PTZLockUnlockTime", 30, F),
      B("PTZLockUnlockOnDeselect", false, FV),
      B("PTZPatrolActive", false, FV),
      B("PTZPatrolResumeOnExit", false, FV),
      B("PTZPatrolAllowStop", true, FV),
      Y("PTZPatrolSchemes", {5}, FV),
      B("PTZPatrolResumeAfterTime", false, F),
      I("PTZPatrolResumeAfterTimeInt", 15, F),
      Y("PTZPatrolSchedule", {4}, F),
      Y("PTZAuxiliaryList", {6}, FV),
      I("PTZJoystickDelay", 150, FV),
      I("PTZJoystickPanScaleMin", -10, FV),
      I("PTZJoystickPanScaleMax", 10, FV),
      I("PTZJoystickTiltScaleMin", -11, FV),
      I("PTZJoystickTiltScaleMax", 11, FV),
      I("PTZJoystickZoomScaleMin", -12, FV),
      I("PTZJoystickZoomScaleMax", 12, FV),
      I("PTZJoystickFocusScaleMin", -13, FV),
      I("PTZJoystickFocusScaleMax", 13, FV),
      I("PTZJoystickIrisScaleMin", -14, FV),
      I("PTZJoystickIrisScaleMax", 14, FV),
      S("IOInputInputEvents", "in", F),
      I("IOInputPoolingInterval", 1000, F),
      I("IOInputTimeout", 5000, F),
      Y("IOInputScheduling", {7}, F),
      B("IOInputIgnoreFirstState", true, F),
      S("IOOutputScripts", "out", F),
      I("IOVPortsDigitalPortCount", 2, F),
      I("IOVPortsDigitalPortState", 0, F),
      S("EventsManualEvents", StoredManualEvents(), F),
      S("EventsManualEvents", kLiveViewManualEvents, V_),
      B("EventsCommunicationFailureActivate", false, F),
      I("EventsCommunicationFailureFailureTime", 90, F),
      B("EventsCommunicationFailureRetrigger", false, F),
  };
  // The event rows are appended in the writer's order: communication failure and restore,
  // recording failure and restore, then motion, with each action set right after its own settings.
  AddActions(rows, "EventsCommunicationFailureEventActions", "cf");
  rows.push_back(B("EventsCommunicationRestoredActivate", false, F));
  rows.push_back(B("EventsCommunicationRestoredTriggerOnFailureOnly", false, F));
  AddActions(rows, "EventsCommunicationRestoredEventActions", "cr");
  rows.push_back(B("EventsRecordingFailureActivate", false, F));
  rows.push_back(I("EventsRecordingFailureRearmTime", 100, F));
  AddActions(rows, "EventsRecordingFailureEventActions", "rf");
  rows.push_back(B("EventsRecordingRestoredActivate", false, F));
  rows.push_back(B("EventsRecordingRestoredRearmFailure", false, F));
  AddActions(rows, "EventsRecordingRestoredEventActions", "rr");
  rows.push_back(B("EventsMotionDetectionActivate", true, F));
  rows.push_back(I("EventsMotionDetectionRearmTime", 11, F));
  rows.push_back(I("EventsMotionDetectionRearmTimeEmail", 301, F));
  rows.push_back(Y("EventsMotionDetectionScheduling", {8}, F));
  AddActions(rows, "EventsMotionDetectionEventActions", "md");
  // High and Low share a key layout under the prefix "EventsAudioDetection" plus the level. The
  // detection time is the one double in the table, for example 2.5 for High and 0.5 for Low.
  for (const auto& [level, active, threshold, time, schedule, group] :
       {std::tuple{"High", true, 60, 2.5, std::uint8_t{9}, "ah"}, std::tuple{"Low", true, 20, 0.5, std::uint8_t{10}, "al"}}) {
    const std::string prefix = std::string("EventsAudioDetection") + level;
    rows.push_back(B(prefix + "Activate", active, F));
    rows.push_back(I(prefix + "Threshold", threshold, F));
    rows.push_back({prefix + "DetectionTime", kRawDouble, DoubleBytes(time), F});
    rows.push_back(Y(prefix + "Scheduling", {schedule}, F));
    AddActions(rows, prefix + "EventActions", group);
  }
  // The rest of the table, from device events to the extra parameters, is appended after the audio
  // rows.
  const std::vector<Row> tail{
      B("EventsDeviceEventsActivate", true, F),
      Y("EventsDeviceEventsEvents", {11}, F),
      S("PrivacyPrivacyMaskMask", "mask", FV),
      I("PrivacyPrivacyMaskMaskType", 1, FV),
      I("PrivacyPrivacyMaskBlurFactor", 7, FV),
      S("PrivacyPrivacyMaskUsers", "pu", F),
      S("PrivacyPrivacyMaskUserGroups", "pg", F),
      I("PrivacyPrivacyModeLogic", 1, F),
      B("PrivacyPrivacyModeAutoDeactivate", true, F),
      I("PrivacyPrivacyModeAutoDeactivateTime", 300, F),
      B("PrivacyPrivacyModeAutoOperationOnPTZUsage", true, F),
      B("PrivacyPrivacyModeAutoOperationOnPTZPatrol", true, F),
      S("PrivacyPrivacyModeUserGroups", "mg", F),
      S("PrivacyPrivacyModeUsers", "mu", F),
      Y("ObjectLinksObjectLinks", {12}, FV),
      S("OperationalMapsIconFilename", "icon.png", FV),
      I("ExtraParametersExtraParametersCO", 1, FVX),
      // The parameter-driver array names its elements without the prefix.
      Y("REC0",
        RawBlock({{"DriverType", kRawInteger, LE32(3)},
                  {"ExtraParametersCO", kRawInteger, LE32(1)},
                  {"ExtraParametersREC0", kRawBytes,
                   RawBlock({{"Parameter", kRawString, Text("k")}, {"Value", kRawString, Text("v")}})}}),
        FVX),
  };
  // The table's final order is initializer rows, the event rows pushed one by one, then the tail.
  rows.insert(rows.end(), tail.begin(), tail.end());
  return rows;
}

// Keeps the rows whose mask holds the mode's bit: F for full, V_ for view and X for filters. For
// example, GeneralConnectionPassword (F|VNoRelay) goes into a view block only when relay is false,
// while ImageAttributesRed (FVX) is in every block.
std::vector<std::uint8_t> Expected(TCameraDataSerializationMode mode, bool relay) {
  const unsigned bit = mode == cdsFull ? F : mode == cdsView ? V_ : X;
  std::vector<RawParam> params;
  for (const Row& row : CameraRows(relay)) {
    // VNoRelay is honoured only in view mode, so the full block carries the credentials through
    // their F bit whatever relay is.
    const bool written = (row.Modes & bit) != 0 || (mode == cdsView && !relay && (row.Modes & VNoRelay) != 0);
    if (written) params.push_back({row.Key, row.Type, row.Data});
  }
  return RawBlock(params);
}

// Parses the block and reports whether the key is in it; whether the parse succeeded is not
// checked here.
bool HasKey(const core::TBytes& block, const std::string& key) {
  core::TCommParams params;
  params.Deserialize(block);
  return params.ParamExists(key);
}

// All tests share this fixture derived from ActiveLanguageTest.
class Cameras : public ActiveLanguageTest {};

// Covers all six combinations of relay and mode. Each comparison is of the whole block, so an
// extra, missing, reordered or wrongly encoded key fails it.
TEST_F(Cameras, EachModeWritesItsKeysByteForByte) {
  for (const bool relay : {true, false}) {
    for (const TCameraDataSerializationMode mode : {cdsFull, cdsView, cdsFilters}) {
      // The camera is rebuilt for each call, so no serialization depends on an earlier one.
      EXPECT_EQ(V(Camera(relay).Serialize(mode)), Expected(mode, relay)) << "mode " << int(mode) << " relay " << relay;
    }
  }
}

// The relay flag alone decides whether the three credential keys are in a view block.
TEST_F(Cameras, ViewModeCarriesCredentialsOnlyWithoutRelay) {
  for (const bool relay : {true, false}) {
    const core::TBytes block = Camera(relay).Serialize(cdsView);
    for (const char* key : {"GeneralConnectionUseSSL", "GeneralConnectionUsername", "GeneralConnectionPassword"}) {
      EXPECT_EQ(HasKey(block, key), !relay) << key;
    }
    // Full-only keys from each section must be absent from view blocks with or without relay.
    for (const char* key : {"GeneralConnectionAddress", "GeneralConnectionPort", "GeneralConnectionTimeout",
                            "GeneralConnectionExtraPortsCO", "GeneralDirectory", "RecordingConfigRecordingDays",
                            "RightsPlaybackUsers", "PTZUsageUsageTime", "PTZLockUnlockTime",
                            "PTZPatrolResumeAfterTime", "PrivacyPrivacyMaskUsers", "IOVPortsDigitalPortCount",
                            "EventsCommunicationFailureActivate", "MotionDetectionEndInterval"}) {
      EXPECT_FALSE(HasKey(block, key)) << key;
    }
  }
}

// Both the username and the password must appear in the block only in stored form, yet must come
// back in plain text after reading.
TEST_F(Cameras, CredentialsAreNeverPlainInTheBlockAndPlainOnesAreAccepted) {
  const core::TBytes block = Camera(false).Serialize(cdsFull);
  // Searches the raw block bytes for the plain texts, so an unencrypted value anywhere in the
  // block would be found.
  const std::string bytes(block.begin(), block.end());
  EXPECT_EQ(bytes.find("segredo"), std::string::npos);
  EXPECT_EQ(bytes.find("s3nh@"), std::string::npos);

  TCameraData back;
  ASSERT_TRUE(back.Deserialize(block));
  EXPECT_EQ(back.General.Connection.Username.AsString(), "segredo");
  EXPECT_EQ(back.General.Connection.Password.AsString(), "s3nh@");

  // An older writer stored them in plain.
  const auto older = RawBlock({{"GeneralConnectionUsername", kRawString, Text("admin")},
                               {"GeneralConnectionPassword", kRawString, Text("1234")}});
  // A block from the older format, with plain values, must still read back to the same plain
  // texts.
  ASSERT_TRUE(back.Deserialize(core::TBytes(older.begin(), older.end())));
  EXPECT_EQ(back.General.Connection.Username.AsString(), "admin");
  EXPECT_EQ(back.General.Connection.Password.AsString(), "1234");
}

// Comparing the re-serialized block covers every full-mode field at once. The spot checks below
// cover an array count, a negative integer, a double and a nested array value.
TEST_F(Cameras, AFullBlockReadsBackToTheSameCamera) {
  const TCameraData original = Camera(false);
  TCameraData back;
  ASSERT_TRUE(back.Deserialize(original.Serialize(cdsFull)));
  EXPECT_EQ(back.Serialize(cdsFull), original.Serialize(cdsFull));
  EXPECT_EQ(back.General.Connection.ExtraPorts.size(), 1u);
  EXPECT_EQ(back.PTZ.Joystick.IrisScale.Min, -14);
  EXPECT_EQ(back.Events.AudioDetection.Low.DetectionTime, 0.5);
  EXPECT_EQ(back.ExtraParameters.ExtraParameters.at(0).ExtraParameters.at(0).Value, "v");
}

// Every default of the table that is not the kind's empty value, as a block
// made from an empty one shows it.
TEST_F(Cameras, AnEmptyBlockReadsEveryDefault) {
  // The test starts from the non-default fixture, so every value read below has to come from the
  // defaults and not from what the camera already held.
  TCameraData camera = Camera(false);
  ASSERT_TRUE(camera.Deserialize({}));
  core::TCommParams block;
  ASSERT_TRUE(block.Deserialize(camera.Serialize(cdsFull)));
  // Every key with a non-zero default. PTZJoystickPanScaleMin is the exception: its -10 is the
  // fixture's value, kept because an empty block leaves the scales as they were.
  const struct {
    const char* Key;
    std::int32_t Value;
  } integers[] = {
      {"GeneralChannel", 1}, {"GeneralConnectionPort", 80}, {"GeneralConnectionTimeout", 30000},
      {"GeneralConnectionTransport", 0}, {"MotionDetectionEndInterval", 1500}, {"MotionDetectionMinimumDuration", 0},
      {"MotionDetectionSensorDetectionType", 1}, {"MotionDetectionSensorSensitivity", 80},
      {"MotionDetectionAutoDisablePTZHoldoffTime", 3}, {"ImageAttributesSaturation", 255},
      {"ImageFiltersSharpenFactor", 2}, {"StreamingRecordingProfileChangeBookmarkColor", 255},
      {"StreamingRecordingSnapshotBufferSize", 5}, {"StreamingVisualizationInternalPort", 80},
      {"StreamingVisualizationExternalPort", 80}, {"StreamingVisualizationTimeout", 4000},
      {"RecordingConfigRecordingType", 2}, {"RecordingConfigRecordingDays", 30}, {"RecordingConfigBufferPre", 3},
      {"RecordingConfigBufferPos", 3}, {"RecordingSelfHealingBookmarkColor", 255},
      {"RecordingArchivingWipeRecordingsDays", 2}, {"RecordingArchivingSyncDays", 1}, {"PTZPTZType", 1},
      {"PTZCOMPort", 1}, {"PTZHome", -1}, {"PTZUsageUsageTime", 60}, {"PTZLockUnlockTime", 120},
      {"PTZPatrolResumeAfterTimeInt", 60}, {"PTZJoystickDelay", 200}, {"PTZJoystickPanScaleMin", -10},
      {"IOInputPoolingInterval", 2000}, {"IOInputTimeout", 10000}, {"IOVPortsDigitalPortState", 1},
      {"EventsCommunicationFailureFailureTime", 60}, {"EventsRecordingFailureRearmTime", 3600},
      {"EventsMotionDetectionRearmTime", 10}, {"EventsMotionDetectionRearmTimeEmail", 300},
      {"EventsAudioDetectionHighThreshold", 50}, {"EventsAudioDetectionLowThreshold", 50},
      {"PrivacyPrivacyMaskBlurFactor", 1}, {"PrivacyPrivacyModeAutoDeactivateTime", 600},
      {"ExtraParametersExtraParametersCO", 0}, {"GeneralConnectionExtraPortsCO", 0},
  };
  // The fallback -99 appears in any value that is missing from the block, so a missing key fails
  // the check too.
  for (const auto& [key, value] : integers) EXPECT_EQ(block.ReadIntegerParam(key, true, -99), value) << key;
  for (const char* key : {"GeneralActivate", "GeneralConnectionUseSSL", "AudioInputActivate", "AudioOutputActivate",
                          "StreamingVisualizationRelay", "RecordingSelfHealingBookmarkActivate",
                          "RecordingArchivingWipeRecordings", "RecordingArchivingArchivingErrorAlert", "PTZActivate",
                          "PTZLockUnlockOnDeselect", "PTZPatrolActive", "PTZPatrolResumeOnExit",
                          "PTZPatrolResumeAfterTime", "EventsCommunicationFailureActivate",
                          "EventsCommunicationFailureRetrigger", "EventsCommunicationRestoredActivate",
                          "EventsCommunicationRestoredTriggerOnFailureOnly", "EventsRecordingFailureActivate",
                          "EventsRecordingRestoredActivate", "EventsRecordingRestoredRearmFailure"}) {
    // Every listed boolean defaults to true except GeneralConnectionUseSSL. The fallback is always
    // the opposite of the expected value, so a missing key cannot pass.
    const bool expected = std::string(key) != "GeneralConnectionUseSSL";
    EXPECT_EQ(block.ReadBooleanParam(key, true, !expected), expected) << key;
  }
  const struct {
    const char* Key;
    std::string Value;
  } texts[] = {
      {"GeneralModel", "3S Vision N1071"}, {"GeneralFirmware", "1.01"},
      {"MotionDetectionProfileProfile", "Gravacao"}, {"StreamingMediaProfiles", GetDefaultMediaProfiles()},
      {"StreamingRecordingMediaProfile", "Gravacao"},
      {"StreamingRecordingProfileChangeBookmarkDescription", "Troca de perfil de gravação"},
      {"StreamingVisualizationMediaProfile", "Visualizacao"},
      {"StreamingVisualizationMobileMediaProfile", "Visualizacao"},
      {"RecordingSelfHealingBookmarkDescription", "Auto-Cura"},
      {"OperationalMapsIconFilename", "Camera_3dRight_Blue.png"}, {"GeneralName", ""}, {"EventsManualEvents", ""},
  };
  // With "?" as the fallback, a missing key is told apart from the expected empty name and empty
  // manual-event text.
  for (const auto& [key, value] : texts) EXPECT_EQ(block.ReadStringParam(key, true, "?"), value) << key;
  EXPECT_EQ(block.ReadDoubleParam("EventsAudioDetectionHighDetectionTime", true, 0), 1.0);
  // The default DUID is 16 zero bytes.
  EXPECT_EQ(block.ReadBytesParam("GeneralDUID", true, {}), core::TBytes(16, 0));
  // An empty block keeps the scales as they were.
  EXPECT_EQ(camera.PTZ.Joystick.PanScale.Max, 10);

  // SetDefaults gives the same camera; the scales keep what they held.
  TCameraData fresh = Camera(true);
  // Camera(true) differs from Camera(false) only in relay, so after SetDefaults both must give the
  // same full block. The joystick scales stay at the fixture's values in both.
  fresh.SetDefaults();
  EXPECT_EQ(fresh.PTZ.Joystick.PanScale.Max, 10);
  EXPECT_EQ(fresh.Serialize(cdsFull), camera.Serialize(cdsFull));
}

// A filters block holds only the image and extra-parameter keys. Every other field must read back
// at its default, for example Relay becomes true although Camera(false) wrote it with relay off.
TEST_F(Cameras, AFilteredBlockLeavesEverythingElseAtItsDefault) {
  const core::TBytes block = Camera(false).Serialize(cdsFilters);
  TCameraData back;
  ASSERT_TRUE(back.Deserialize(block));
  EXPECT_EQ(back.Image.Attributes.Saturation, 200);
  EXPECT_TRUE(back.Image.Filters.Crop.Activate);
  EXPECT_EQ(back.ExtraParameters.ExtraParameters.size(), 1u);
  EXPECT_EQ(back.General.Model, "3S Vision N1071");
  EXPECT_EQ(back.General.Name, "");
  EXPECT_EQ(back.PTZ.Home, -1);
  EXPECT_TRUE(back.Streaming.Visualization.Relay);
  EXPECT_EQ(back.Streaming.Visualization.MediaProfile, "Visualizacao");
  EXPECT_EQ(back.Recording.SelfHealing.Bookmark.Description, "Auto-Cura");
  EXPECT_TRUE(back.General.Connection.ExtraPorts.empty());
}

// The scale keys are read one by one. A block naming only the maximum sets it to 9 and leaves the
// minimum at -5.
TEST_F(Cameras, ReadingKeepsTheScalesAMissingKeyDoesNotName) {
  TCameraData camera;
  camera.PTZ.Joystick.PanScale = {-5, 5};
  const auto block = RawBlock({{"PTZJoystickPanScaleMax", kRawInteger, LE32(9)}});
  ASSERT_TRUE(camera.Deserialize(core::TBytes(block.begin(), block.end())));
  EXPECT_EQ(camera.PTZ.Joystick.PanScale.Min, -5);
  EXPECT_EQ(camera.PTZ.Joystick.PanScale.Max, 9);
  TCameraData fresh;
  ASSERT_TRUE(fresh.Deserialize({}));
  // A default-constructed camera read from an empty block keeps the scale minimum it was built
  // with, 0.
  EXPECT_EQ(fresh.PTZ.Joystick.PanScale.Min, 0);
}

TEST_F(Cameras, LiveViewManualEvents) {
  TCameraDataEvents events;
  // No manual events gives the text of an empty list.
  EXPECT_EQ(events.MakeLiveViewManualEvents(), "4-CO:0");
  events.ManualEvents = StoredManualEvents();
  EXPECT_EQ(events.MakeLiveViewManualEvents(), kLiveViewManualEvents);
  // Manual events that cannot be read (a count above the events there, a
  // text that does not inflate) give the text of no events instead of failing
  // the whole view.
  for (const std::string& bad : {core::CompressText("4-CO:9"), std::string("not compressed")}) {
    events.ManualEvents = bad;
    EXPECT_EQ(events.MakeLiveViewManualEvents(), "4-CO:0") << bad;
    TCameraData camera;
    camera.Events.ManualEvents = bad;
    core::TCommParams view;
    // The view block must still be produced, and it carries the empty list in place of the
    // unreadable one.
    ASSERT_TRUE(view.Deserialize(camera.Serialize(cdsView)));
    EXPECT_EQ(view.ReadStringParam("EventsManualEvents", false, ""), "4-CO:0");
  }
}

TEST_F(Cameras, DamagedAndHostileBlocks) {
  const core::TBytes full = Camera(false).Serialize(cdsFull);
  TCameraData camera = Camera(false);
  // A block that does not parse: false, the camera untouched.
  core::TBytes damaged(full.begin(), full.begin() + 3);
  EXPECT_FALSE(camera.Deserialize(damaged));
  damaged = full;
  // Both refusals must leave the camera as it was, which the name check below confirms.
  damaged[0] = 2;  // another version
  EXPECT_FALSE(camera.Deserialize(damaged));
  EXPECT_EQ(camera.General.Name, "Gate");

  // Counts that name more elements than the block holds.
  for (const char* countKey : {"GeneralConnectionExtraPortsCO", "ExtraParametersExtraParametersCO"}) {
    const auto block = RawBlock({{countKey, kRawInteger, LE32(0x7FFFFFFF)}});
    EXPECT_FALSE(camera.Deserialize(core::TBytes(block.begin(), block.end()))) << countKey;
  }
  // A port array whose count names an element that is missing.
  const auto missing = RawBlock({{"GeneralConnectionExtraPortsCO", kRawInteger, LE32(1)}, {"x", kRawInteger, LE32(0)}});
  EXPECT_FALSE(camera.Deserialize(core::TBytes(missing.begin(), missing.end())));
}

// ---------------------------------------------------------------------------
// Lists, status and commands

TEST_F(Cameras, TheListSortsNamesByLanguageRulesIgnoringCase) {
  // The list is created with the loSorted option, so Add places each camera in sorted order.
  TCameraDataList list({core::loSorted});
  for (const char* name : {"Gate", "Zebra", "alpha", "abd", "Ábaco", "gate", "Câmera 10", "câmera 2"}) {
    TCameraData camera;
    camera.General.Name = name;
    list.Add(camera);
  }
  ASSERT_EQ(list.Count(), 8);
  // Accented names beside their base letters, digits digit by digit; the two
  // spellings of "gate" are alike, so only their neighbourhood is fixed.
  std::vector<std::string> names;
  // Names are lowercased before the comparison, so the two spellings of "gate" compare equal in
  // whatever order the list kept them.
  for (int i = 0; i < list.Count(); ++i) names.push_back(core::LowerCaseLocale(list.Items(i).General.Name));
  EXPECT_EQ(names, (std::vector<std::string>{"ábaco", "abd", "alpha", "câmera 10", "câmera 2", "gate", "gate", "zebra"}));
  // The search uses the locale comparison, so "GATE" matches without regard to case; either of the
  // two gate entries may be the one found.
  const int found = list.BinarySearch(std::string("GATE"), [](const TCameraData& item, const std::string& key) {
    return core::CompareTextLocale(item.General.Name, key);
  });
  EXPECT_GE(found, 1);
}

TEST_F(Cameras, StatusRecordsReadEveryKeyAsOptional) {
  // Every field is set so that the round trip below covers all of them.
  TCameraStatusData status{"Gate", "d", true, true, "M", "10.0.0.1", 5, 6, true, false, 7, 8, 25, 1000, 900,
                           {1}, roEvent, toAtivo, {"a", "b", "c"}, "des", "ers", "ems", {2}, 9, 1.5f, 2.5f, 3,
                           10, 4};
  TCameraStatusData back;
  ASSERT_TRUE(back.Deserialize(status.Serialize()));
  // Re-serializing the record read back must give the same block.
  EXPECT_EQ(back.Serialize(), status.Serialize());
  EXPECT_EQ(back.RecordingScheduling, roEvent);
  EXPECT_EQ(back.IOPortStates[2], "c");

  // A block with only some of the short keys. Every status key is optional, so the read succeeds.
  // IOPortStates keeps three entries and the one with no key reads as empty.
  const auto partial = RawBlock({{"NA", kRawString, Text("Gate")},
                                 {"IOP0", kRawString, Text("x")},
                                 {"IOP1", kRawString, Text("y")},
                                 {"RD", kRawSingle, SingleBytes(4.5f)}});
  TCameraStatusData read;
  ASSERT_TRUE(read.Deserialize(core::TBytes(partial.begin(), partial.end())));
  EXPECT_EQ(read.IOPortStates[1], "y");
  EXPECT_EQ(read.IOPortStates[2], "");
  EXPECT_EQ(read.RecordingDays, 4.5f);
}

TEST_F(Cameras, CameraDataCommandCarriesTheSendersMode) {
  // The sender's Mode is not written: the expected block holds only Data and RegistrationError,
  // and Data is already the view block. reObjectNotFound goes out as 2.
  TCommCommandCameraData sent;
  sent.Data = Camera(false);
  sent.Mode = cdsView;
  sent.RegistrationError = reObjectNotFound;
  const core::TBytes view = Camera(false).Serialize(cdsView);
  EXPECT_EQ(V(CommandBlock(sent)), RawBlock({{"Data", kRawBytes, V(view)}, {"RegistrationError", kRawInteger, LE32(2)}}));

  TCommCommandCameraData received;
  // The receiver sets its own mode before loading and keeps it, since the block carries none.
  received.Mode = cdsFilters;
  ASSERT_TRUE(LoadCommand(received, CommandBlock(sent)));
  EXPECT_EQ(received.Mode, cdsFilters);
  EXPECT_EQ(received.RegistrationError, reObjectNotFound);
  EXPECT_EQ(received.Data.General.Name, "Gate");
  // RecordingDays is not in a view block, so it is read as its default of 30.
  EXPECT_EQ(received.Data.Recording.Config.RecordingDays, 30);  // a full-only part at its default
  EXPECT_TRUE(received.Data.Rights.Playback.Users.empty());

  // Without the registration result the command does not load.
  const auto noResult = RawBlock({{"Data", kRawBytes, V(view)}});
  EXPECT_FALSE(LoadCommand(received, core::TBytes(noResult.begin(), noResult.end())));
}

TEST_F(Cameras, SetCamerasCarriesItsListCompressed) {
  TCommCommandSetCameras empty;
  empty.CustomAuditMsg = "why";
  // Even an empty list is sent: a compressed block with a count of 0, followed by the audit
  // message.
  const auto expected = RawBlock({{"Cameras", kRawBytes, Zlib(RawBlock({{"CO", kRawInteger, LE32(0)}}))},
                                  {"CustomAuditMsg", kRawString, Text("why")}});
  EXPECT_EQ(V(CommandBlock(empty)), expected);
  TCommCommandSetCameras back;
  // back already holds one camera, so the load must replace the list and not add to it.
  back.Cameras->Add(Camera(true));
  ASSERT_TRUE(LoadCommand(back, CommandBlock(empty)));
  EXPECT_EQ(back.Cameras->Count(), 0);
  EXPECT_EQ(back.CustomAuditMsg, "why");

  TCommCommandSetCameras two;
  two.Cameras->Add(Camera(true));
  two.Cameras->Add(Camera(false));
  const core::TBytes block = CommandBlock(two);
  ASSERT_TRUE(LoadCommand(back, block));
  ASSERT_EQ(back.Cameras->Count(), 2);
  EXPECT_EQ(back.Cameras->Items(1).General.Connection.Username.AsString(), "segredo");
  // Each item is the full record.
  core::TCommParams outer;
  outer.Deserialize(block);
  core::TCommParams list;
  list.Deserialize(Unzlib(V(outer.ReadBytesParam("Cameras", false, {}))));
  EXPECT_EQ(list.ReadBytesParam("REC0", false, {}), Camera(true).Serialize(cdsFull));
}

TEST_F(Cameras, CompressedListsThatDoNotInflateAreRefused) {
  TCommCommandSetCameras command;
  command.Cameras->Add(Camera(true));
  const std::vector<std::uint8_t> packed = Zlib(RawBlock({{"CO", kRawInteger, LE32(0)}}));
  // A zlib bomb: a small value that inflates far beyond the camera-list cap.
  const std::vector<std::uint8_t> bomb = Zlib(std::vector<std::uint8_t>(kMaxCameraListBlock + 1, 0));
  // Keeps the bomb well under 100 KiB, so its refusal can only come from the inflated size.
  ASSERT_LT(bomb.size(), 100 * 1024u);
  // The three values are bytes that are not zlib, a valid stream with its last two bytes cut off,
  // and the bomb. Each must fail and leave the one camera already loaded.
  for (const auto& value : {std::vector<std::uint8_t>{1, 2, 3}, std::vector<std::uint8_t>(packed.begin(), packed.end() - 2), bomb}) {
    const auto block = RawBlock({{"Cameras", kRawBytes, value}});
    EXPECT_FALSE(LoadCommand(command, core::TBytes(block.begin(), block.end())));
    EXPECT_EQ(command.Cameras->Count(), 1);  // the list keeps what it held
  }
  // A missing value is an empty list.
  EXPECT_TRUE(LoadCommand(command, {}));
  EXPECT_EQ(command.Cameras->Count(), 0);
}

TEST_F(Cameras, CamerasStatusNeedsEveryTotal) {
  TCommCommandCamerasStatus status;
  status.TotalActivated = 3;
  status.TotalWorking = 2;
  status.RecordedBPS = 10;
  status.DiskRateInfo = {1};
  TCameraStatusData gate;
  gate.Name = "Gate";
  status.Cameras->Add(gate);
  const core::TBytes block = CommandBlock(status);
  TCommCommandCamerasStatus back;
  ASSERT_TRUE(LoadCommand(back, block));
  EXPECT_EQ(back.TotalWorking, 2);
  EXPECT_EQ(back.RecordedBPS, 10);
  ASSERT_EQ(back.Cameras->Count(), 1);
  EXPECT_EQ(back.Cameras->Items(0).Name, "Gate");

  core::TCommParams params;
  params.Deserialize(block);
  core::TCommParams without;
  // Copies every total except TotalWorking and leaves DiskRateInfo out, so LoadParams must fail
  // for the missing values.
  for (const char* name : {"TotalActivated", "TotalDeactivated", "TotalConfiguredToRecord", "TotalWrittingToDisk",
                           "TotalFPS", "TotalFPSRecording", "HighestRecordingBuffer", "ReceivedBPS", "RecordedBPS"}) {
    without.CreateIntegerParam(name, params.ReadIntegerParam(name, false, 0));
  }
  without.CreateBytesParam("Cameras", params.ReadBytesParam("Cameras", false, {}));
  TCommCommandCamerasStatus missing;
  EXPECT_FALSE(missing.LoadParams(without));
}

TEST_F(Cameras, ClassFormCommandsAndTheirOrder) {
  TCommCommandSetCameraPreset preset;
  preset.Camera = "Gate";
  preset.VCam = 1;
  preset.Data = {4, "door"};
  // The fields are written in declaration order, and the preset's data is a nested block of ID and
  // Description.
  EXPECT_EQ(V(CommandBlock(preset)),
            RawBlock({{"Camera", kRawString, Text("Gate")},
                      {"VCam", kRawInteger, LE32(1)},
                      {"Data", kRawBytes,
                       RawBlock({{"ID", kRawInteger, LE32(4)}, {"Description", kRawString, Text("door")}})}}));
  TCommCommandGetCameraData get;
  get.Camera = "Gate";
  get.Mode = cdsView;
  // This command writes its mode as the enumerator's name, "cdsView", and not as an integer.
  EXPECT_EQ(V(CommandBlock(get)),
            RawBlock({{"Camera", kRawString, Text("Gate")}, {"Mode", kRawString, Text("cdsView")}}));
  TCommCommandDelCameras del;
  del.Cameras = "Gate";
  del.DeleteRecordings = true;
  del.DeleteRecordingsAdminPass = "adm";
  TCommCommandDelCameras delBack;
  ASSERT_TRUE(LoadCommand(delBack, CommandBlock(del)));
  EXPECT_EQ(delBack.DeleteRecordingsAdminPass, "adm");  // plain on the wire, as the servers read it
  EXPECT_TRUE(delBack.DeleteRecordings);
}

}  // namespace
}  // namespace sentrova::model
