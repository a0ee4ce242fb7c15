#pragma once
// The camera record: the complete configuration of one camera as the
// surveillance servers' protocol carries it (identity and connection, motion
// detection, audio, image, lens, streaming profiles, recording, rights, PTZ,
// inputs and outputs, event reactions, privacy, links, map icon, driver
// parameters), the camera list sent when cameras are added or changed, the
// live status of a camera with its list, and the eighteen camera commands.
//
// Block: every record of the tree writes its keys under a prefix (the
// parent's prefix followed by the record's segment), so a camera block made by
// Serialize holds keys such as "GeneralConnectionAddress" and
// "PTZJoystickPanScaleMin". Which keys each serialisation mode writes, their
// kinds and the defaults they read back with are one table, the record forms
// in CamerasLibrary.cpp (model/RecordForm.h): one line per key. Every key is
// read whatever mode wrote the block; a missing key takes its default.
//
// Modes: cdsFull writes everything (storage, administration); cdsView the
// parts a viewing client needs, with the connection's credentials only when
// live video is not relayed, and the manual events in their live-view form
// (names and descriptions, no actions); cdsFilters only the image settings and
// the driver parameters.
//
// Credentials: the user name and password travel as the configuration
// cipher's "EV1:" text, never in plain; a plain text from an older writer is
// accepted on reading.
//
// Localised defaults: the recording and viewing profile names follow the
// active language through core/ProfileNames.h; the two bookmark texts through
// this unit's subscription (SubscribeCameraTexts, a start-up routine).
//
// Records are values; one thread at a time per object. Commands likewise.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/SafeString.h"
#include "core/SerializableLists.h"
#include "model/DeviceDriver.h"
#include "model/DeviceDriverTypes.h"
#include "model/EventActions.h"
#include "model/RegistrationLibrary.h"

namespace sentrova::model {

enum TCameraDataSerializationMode : std::int8_t { cdsFull, cdsView, cdsFilters };
BOOST_DESCRIBE_ENUM(TCameraDataSerializationMode, cdsFull, cdsView, cdsFilters)

// Declared for callers: the direction of handling the sensitive fields, and
// the outcome of validating an archiving folder. No operation here takes them.
enum TCameraDataCryptMode : std::int8_t { cdEncrypt, cdDecrypt };
enum TCameraDataRecordingArchivingDirValidation : std::int8_t {
  adOK,
  adErrorNotSpecified,
  adErrorNotDiskUnit,
  adErrorNoSubdirectory,
};

enum TMotionDetectionType : std::int8_t { mdSoftware, mdExternal, mdDevice };
// The role of a motion area: included, excluded or hidden.
enum TTipoDeteccaoMovimento : std::int8_t { tdmNone, tdmIncluir, tdmExcluir, tdmEsconde };
enum TRecordingType : std::int8_t { rtUnknown, rtScheduled, rtContinuous, rtMotion };
enum TPTZType : std::int8_t { ptzUnknown, ptzInternal, ptzAnalog };
enum TTransportType : std::int8_t { ttAuto, ttTCP, ttUDP };
BOOST_DESCRIBE_ENUM(TTransportType, ttAuto, ttTCP, ttUDP)
enum TCameraLensType : std::int8_t { ltNormal, ltPanomorph, ltFisheye };
enum TCameraMetadataType : std::int8_t { cmNone, cmAnalytics, cmMotionOrEvent };
enum TCameraPrivacyMaskType : std::int8_t { pmOpaque, pmBlurred };
enum TCameraPrivacyModeLogic : std::int8_t { cpBlock, cpAllow };
enum TCameraDataRecordingSelfHealingSource : std::int8_t { shsCameraEdge, shsFailover };

// A 32-bit colour, 0x00BBGGRR.
using TColor = std::int32_t;

// The two operations every record of the tree has (the table in
// CamerasLibrary.cpp fixes their keys), plus the defaults of that table:
//   SaveParams: appends the record's keys for Mode under Prefix;
//   ReadParams: sets every field from its key or its default (throws only
//     what an array reader throws for an element its count names but the
//     block lacks, and what the block's lookups throw);
//   SetDefaults: every field at the default it reads back with from an empty
//     block (a TScale, which reads back as it was, keeps its value).
// A new record is all zero, as the platform's records are.
#define SENTROVA_CAMERA_DATA_PART()                                                                  \
  void SaveParams(core::TCommParams& Params, const std::string& Prefix,                              \
                  TCameraDataSerializationMode Mode) const;                                         \
  void ReadParams(core::TCommParams& Params, const std::string& Prefix);                             \
  void SetDefaults();

struct TCameraDataGeneralConnection {
  std::string Address;
  std::int32_t Port = 0;
  TDeviceDriverExtraConnectionPortArray ExtraPorts;
  core::TSafeString Username;
  core::TSafeString Password;
  bool UseSSL = false;
  std::int32_t Timeout = 0;  // milliseconds
  TTransportType Transport = ttAuto;

  // Relay: live video is relayed through the server, so a viewing client
  // needs no credentials of the camera (cdsView leaves them out).
  void SaveParams(core::TCommParams& Params, const std::string& Prefix, TCameraDataSerializationMode Mode,
                  bool Relay) const;
  void ReadParams(core::TCommParams& Params, const std::string& Prefix);
  void SetDefaults();
};

struct TCameraDataGeneral {
  core::TDUID DUID;
  std::string Name;
  std::string Description;
  std::string Model;
  std::string Firmware;
  std::int32_t Channel = 0;  // channel of a multi-channel device
  TCameraDataGeneralConnection Connection;
  std::string Shortcut;
  core::TLatLngValue Latitude;
  core::TLatLngValue Longitude;
  std::string Memo;
  std::string Directory;
  bool Activate = false;
  core::TDUID Group;  // the camera's group

  void SaveParams(core::TCommParams& Params, const std::string& Prefix, TCameraDataSerializationMode Mode,
                  bool Relay) const;
  void ReadParams(core::TCommParams& Params, const std::string& Prefix);
  void SetDefaults();
};

struct TCameraDataMotionDetectionProfileData {
  bool UseProfile = false;
  std::string Profile;  // the media profile analysed
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataMotionDetectionSensorData {
  std::string Area;
  TTipoDeteccaoMovimento DetectionType = tdmNone;
  std::int32_t Sensitivity = 0;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataMotionDetectionAutoDisablePTZData {
  bool DisableOnPTZOperation = false;
  bool DisableOnPTZPreset = false;
  std::int32_t HoldoffTime = 0;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataMotionDetectionAutoDisableData {
  TCameraDataMotionDetectionAutoDisablePTZData PTZ;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataMotionDetection {
  TMotionDetectionType DetectionType = mdSoftware;
  bool UseIFrameOnly = false;
  TCameraDataMotionDetectionProfileData Profile;
  TCameraDataMotionDetectionSensorData Sensor;
  TCameraDataMotionDetectionAutoDisableData AutoDisable;
  std::int32_t EndInterval = 0;  // milliseconds
  std::int32_t MinDuration = 0;  // key "MinimumDuration"
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataAudioInput {
  bool Activate = false;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataAudioOutput {
  bool Activate = false;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataAudio {
  TCameraDataAudioInput Input;
  TCameraDataAudioOutput Output;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataImageAttributes {
  std::int32_t Red = 0;
  std::int32_t Green = 0;
  std::int32_t Blue = 0;
  std::int32_t Contrast = 0;
  std::int32_t Brightness = 0;
  std::int32_t Saturation = 0;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataImageFiltersCrop {
  bool Activate = false;
  bool BilinearStretch = false;
  core::TBytes Data;  // describes the crop
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataImageFilters {
  bool Flip = false;
  bool Flop = false;
  bool Grayscale = false;
  bool Invert = false;
  bool Sharpen = false;
  std::int32_t SharpenFactor = 0;
  bool Deinterlacing = false;
  TCameraDataImageFiltersCrop Crop;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataImage {
  TCameraDataImageAttributes Attributes;
  TCameraDataImageFilters Filters;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataLens {
  TCameraLensType LensType = ltNormal;
  core::TBytes LensData;  // key "Data": lens-specific parameters
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataStreamingRecordingProfileChangeOnEvent {
  bool Active = false;
  std::string StartEvents;
  std::string EndEvents;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataStreamingRecordingProfileChangeBookmark {
  bool Activate = false;
  TColor Color = 0;
  std::string Description;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataStreamingRecordingProfileChange {
  bool ChangeOnMotion = false;
  TCameraDataStreamingRecordingProfileChangeOnEvent ChangeOnEvent;
  std::string MediaProfile;  // the profile switched to
  TCameraDataStreamingRecordingProfileChangeBookmark Bookmark;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataStreamingRecordingSnapshotBuffer {
  bool Activate = false;
  std::int32_t Size = 0;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataStreamingRecording {
  std::string MediaProfile;  // the profile recorded
  TCameraDataStreamingRecordingProfileChange ProfileChange;
  TCameraDataStreamingRecordingSnapshotBuffer SnapshotBuffer;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataStreamingVisualizationSelection {
  bool Active = false;
  std::string ChangeMediaProfile;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataStreamingVisualization {
  std::string InternalAddress;
  std::int32_t InternalPort = 0;
  std::string ExternalAddress;
  std::int32_t ExternalPort = 0;
  std::int32_t Timeout = 0;  // milliseconds
  std::string MediaProfile;  // live view
  std::string MobileMediaProfile;  // mobile clients
  TCameraDataStreamingVisualizationSelection CameraSelection;
  bool Relay = false;  // live video is relayed through the server
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataStreaming {
  std::string MediaProfiles;  // the camera's profile-list text (model/MediaProfilesLibrary.h)
  TCameraDataStreamingRecording Recording;
  TCameraDataStreamingVisualization Visualization;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataRecordingConfigurationScheduling {
  core::TBytes Schedule;
  std::string InitialEvents;
  std::string FinalEvents;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataRecordingConfiguration {
  TRecordingType RecordingType = rtUnknown;
  std::int32_t RecordingDays = 0;
  bool KeepConnectionOpen = false;
  std::int32_t BufferPre = 0;  // pre-event buffer
  std::int32_t BufferPos = 0;  // post-event buffer
  TCameraDataRecordingConfigurationScheduling Scheduling;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataRecordingSelfHealingBookmark {
  bool Activate = false;
  TColor Color = 0;
  std::string Description;
  bool AutoDownload = false;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataRecordingSelfHealing {
  bool Activate = false;
  TCameraDataRecordingSelfHealingSource Source = shsCameraEdge;
  TCameraDataRecordingSelfHealingBookmark Bookmark;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataRecordingArchiving {
  bool Activate = false;
  std::string Directory;
  bool WipeRecordings = false;
  std::int32_t WipeRecordingsDays = 0;
  std::int32_t SyncDays = 0;
  core::TBytes OperationSchedule;
  bool ArchivingErrorAlert = false;
  bool ArchivingCompleteAlert = false;
  std::string AlertGroup;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataRecordingMetadata {
  bool Activate = false;
  TCameraMetadataType MetadataType = cmNone;
  std::string SourceObject;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataRecording {
  TCameraDataRecordingConfiguration Config;
  TCameraDataRecordingSelfHealing SelfHealing;
  TCameraDataRecordingArchiving Archiving;
  TCameraDataRecordingMetadata Metadata;
  SENTROVA_CAMERA_DATA_PART()
};

// Who holds a right: user and user-group lists.
struct TCameraDataRightsData {
  std::string Users;
  std::string UserGroups;
  // Always writes: the rights are only reached in cdsFull.
  void SaveParams(core::TCommParams& Params, const std::string& Prefix) const;
  void ReadParams(core::TCommParams& Params, const std::string& Prefix);
  void SetDefaults();
};

struct TCameraDataRightsAudio {
  TCameraDataRightsData Listen;
  TCameraDataRightsData Speak;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataRights {
  TCameraDataRightsData Playback;
  TCameraDataRightsData LiveView;
  TCameraDataRightsData PTZ;
  TCameraDataRightsAudio Audio;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataPTZOperationSchedule {
  core::TBytes Schedule;
  std::string ExcludedUserGroups;
  std::string ExcludedUsers;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataPTZUsageData {
  std::int32_t UsageTime = 0;
  bool KeepLastUser = false;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataPTZLockData {
  bool UnlockTimer = false;
  std::int32_t UnlockTime = 0;
  bool UnlockOnDeselect = false;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataPTZPatrolData {
  bool Active = false;
  bool ResumeAfterTime = false;
  std::int32_t ResumeAfterTimeInt = 0;
  bool ResumeOnExit = false;
  bool AllowStop = false;
  core::TBytes Schedule;
  core::TBytes Schemes;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataPTZAuxiliaryData {
  core::TBytes List;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataPTZJoystickAdjust {
  std::int32_t Delay = 0;
  core::TScale PanScale;
  core::TScale TiltScale;
  core::TScale ZoomScale;
  core::TScale FocusScale;
  core::TScale IrisScale;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataPTZ {
  bool Activate = false;
  TPTZType PTZType = ptzUnknown;
  std::string Driver;  // PTZ protocol driver
  std::int32_t ID485 = 0;  // device address on an RS-485 bus
  std::int32_t COMPort = 0;  // serial port number
  std::string Presets;  // the preset list text
  std::int32_t Home = 0;  // home preset; -1 none
  TCameraDataPTZOperationSchedule OperationSchedule;
  TCameraDataPTZUsageData Usage;
  TCameraDataPTZLockData Lock;
  TCameraDataPTZPatrolData Patrol;
  TCameraDataPTZAuxiliaryData Auxiliary;
  TCameraDataPTZJoystickAdjust Joystick;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataIOInput {
  std::string InputEvents;
  std::int32_t PoolingInterval = 0;  // milliseconds
  std::int32_t Timeout = 0;  // milliseconds
  core::TBytes Scheduling;
  bool IgnoreFirstState = false;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataIOOutput {
  std::string Scripts;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataIO {
  TCameraDataIOInput Input;
  TCameraDataIOOutput Output;
  core::TVirtualIOData VPorts;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataEventsCommunicationFailure {
  bool Activate = false;
  std::int32_t FailureTime = 0;
  bool Retrigger = false;
  TEventActions EventActions;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataEventsCommunicationRestore {
  bool Activate = false;
  bool TriggerOnFailureOnly = false;
  TEventActions EventActions;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataEventsCommunication {
  TCameraDataEventsCommunicationFailure Failure;
  TCameraDataEventsCommunicationRestore Restored;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataEventsRecordingError {
  bool Activate = false;
  std::int32_t RearmTime = 0;
  TEventActions EventActions;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataEventsRecordingRestored {
  bool Activate = false;
  bool RearmFailure = false;
  TEventActions EventActions;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataEventsRecording {
  TCameraDataEventsRecordingError Failure;
  TCameraDataEventsRecordingRestored Restored;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataEventsMotionDetection {
  bool Activate = false;
  std::int32_t RearmTime = 0;
  std::int32_t RearmTimeEmail = 0;
  TEventActions EventActions;
  core::TBytes Scheduling;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataEventsAudioDetectionData {
  bool Activate = false;
  std::int32_t Threshold = 0;
  double DetectionTime = 0;
  core::TBytes Scheduling;
  TEventActions EventActions;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataEventsAudioDetection {
  TCameraDataEventsAudioDetectionData High;
  TCameraDataEventsAudioDetectionData Low;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataEventsDeviceEvents {
  bool Activate = false;
  core::TBytes Events;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataEvents {
  TCameraDataEventsCommunication Communication;
  TCameraDataEventsRecording Recording;
  TCameraDataEventsMotionDetection MotionDetection;
  TCameraDataEventsAudioDetection AudioDetection;
  TCameraDataEventsDeviceEvents DeviceEvents;
  // The camera's manual events in the older event-list text, compressed
  // (model/EventsLibrary.h, ReadLegacyEventList).
  std::string ManualEvents;
  SENTROVA_CAMERA_DATA_PART()

  // The live-view form of the manual events: the packed list of "CO:<n>" and,
  // for event i from 1, "EV<i>:" with the packed list of "NO:" name and "DE:"
  // description; no actions, not compressed. Manual events that cannot be
  // read give the text of no events, "4-CO:0".
  std::string MakeLiveViewManualEvents() const;
};

struct TCameraDataPrivacyMask {
  std::string Mask;
  TCameraPrivacyMaskType MaskType = pmOpaque;
  std::int32_t BlurFactor = 0;
  std::string Users;
  std::string UserGroups;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataPrivacyMode {
  TCameraPrivacyModeLogic Logic = cpBlock;
  bool AutoDeactivate = false;
  std::int32_t AutoDeactivateTime = 0;
  bool AutoOperationOnPTZUsage = false;
  bool AutoOperationOnPTZPatrol = false;
  std::string UserGroups;
  std::string Users;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataPrivacy {
  TCameraDataPrivacyMask PrivacyMask;
  TCameraDataPrivacyMode PrivacyMode;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataObjectLinks {
  core::TBytes ObjectLinks;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataOperationalMaps {
  std::string IconFilename;
  SENTROVA_CAMERA_DATA_PART()
};

struct TCameraDataExtraParameters {
  TDeviceDriverExtraParameterDriverArray ExtraParameters;
  // Always writes (every mode carries the driver parameters).
  void SaveParams(core::TCommParams& Params, const std::string& Prefix) const;
  void ReadParams(core::TCommParams& Params, const std::string& Prefix);
  void SetDefaults();
};

#undef SENTROVA_CAMERA_DATA_PART

struct TCameraData {
  TCameraDataGeneral General;
  TCameraDataMotionDetection MotionDetection;
  TCameraDataAudio Audio;
  TCameraDataImage Image;
  TCameraDataLens Lens;
  TCameraDataStreaming Streaming;
  TCameraDataRecording Recording;
  TCameraDataRights Rights;
  TCameraDataPTZ PTZ;
  TCameraDataIO IO;
  TCameraDataEvents Events;
  TCameraDataPrivacy Privacy;
  TCameraDataObjectLinks ObjectLinks;
  TCameraDataOperationalMaps OperationalMaps;
  TCameraDataExtraParameters ExtraParameters;

  // The sub-records in field order under Prefix + their names; General gets
  // the relay switch of Streaming.Visualization.
  void SaveParams(core::TCommParams& Params, const std::string& Prefix, TCameraDataSerializationMode Mode) const;
  void ReadParams(core::TCommParams& Params, const std::string& Prefix);
  void SetDefaults();

  // The block of a fresh set filled by SaveParams with an empty prefix.
  core::TBytes Serialize(TCameraDataSerializationMode Mode) const;
  // ReadParams with an empty prefix from the block of Data. Empty Data reads
  // as an empty block: every field at its default, true. Data that is not a
  // block answers false without touching the record; so does a read that
  // throws (an array element missing), the fields read before it changed.
  bool Deserialize(const core::TBytes& Data);
};

// The two bookmark texts' start-up and shutdown routines: keep "IDS_201000"
// (self-healing) and "IDS_201001" (profile change) in the active language.
void SubscribeCameraTexts();
void UnsubscribeCameraTexts();
// The current texts ("" until a language is active).
std::string SelfHealingBookmarkDefaultText();
std::string ProfileChangeBookmarkDefaultText();

// ---------------------------------------------------------------------------
// Camera list and status

// Camera records; sorted mode orders them by General.Name ignoring case (the
// locale's comparison). Items are written with cdsFull.
class TCameraDataList : public core::TSerializableSimpleDataList<TCameraData> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;

  core::TBytes SerializeItem(const TCameraData& Item) override { return Item.Serialize(cdsFull); }
  bool DeserializeItem(TCameraData& Item, const core::TBytes& Data) override { return Item.Deserialize(Data); }

protected:
  int CompareItems(const TCameraData& a, const TCameraData& b) const override;
};

// What the schedule asks of a camera now.
enum TRecordingOperation : std::int8_t { roDoNotRecord, roContinuous, roMotion, roEvent, roEventMotion };
enum TEstadoAtivoInativo : std::int8_t { toInativo, toAtivo };

// The live status of one camera; short keys ("NA", "WO", "RVF" ...), every
// key optional (empty text, False, zero, empty bytes).
struct TCameraStatusData {
  std::string Name;
  std::string Description;
  bool Activated = false;
  bool Working = false;  // delivering video
  std::string Model;
  std::string Address;
  std::int64_t ActiveTime = 0;
  std::int64_t InactiveTime = 0;
  bool ConfiguredToRecord = false;
  bool WrittingToDisk = false;  // recording is being written
  std::int64_t RecordedVideoFrames = 0;
  std::int64_t RecordedAudioFrames = 0;
  std::int32_t VideoFPS = 0;
  std::int32_t TotalBPS = 0;  // bits per second received
  std::int32_t RecordedBPS = 0;  // bits per second recorded
  core::TBytes Connections;
  TRecordingOperation RecordingScheduling = roDoNotRecord;
  TEstadoAtivoInativo IOScheduling = toInativo;
  std::array<std::string, 3> IOPortStates;  // "IOP0" .. "IOP2"
  std::string DeviceEventsStatus;
  std::string SelfHealingEngineStatus;
  std::string SelfHealingMergerStatus;
  core::TBytes SelfHealingDownloadQueue;
  std::int64_t RecordedBytes = 0;
  float RecordingDays = 0;  // days of recording held
  float RecordingDaysEstimated = 0;
  std::int32_t RecordingLimit = 0;
  std::int64_t UsedDiskSpace = 0;
  std::int32_t RecordingBuffer = 0;

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

class TCameraStatusDataList : public core::TSerializableSimpleDataList<TCameraStatusData> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;

  core::TBytes SerializeItem(const TCameraStatusData& Item) override { return Item.Serialize(); }
  bool DeserializeItem(TCameraStatusData& Item, const core::TBytes& Data) override { return Item.Deserialize(Data); }
};

// The largest camera-list block a "Cameras" value may inflate to: a server's
// whole camera set in full records (a few KiB each) fits many times over.
inline constexpr std::size_t kMaxCameraListBlock = 64u * 1024u * 1024u;

// ---------------------------------------------------------------------------
// Commands

class TCommCommandGetCameraData : public core::TCommCommand {
public:
  std::string Camera;
  TCameraDataSerializationMode Mode = cdsFull;
  SENTROVA_COMM_COMMAND(TCommCommandGetCameraData, (core::TCommCommand), (Camera, Mode))
};

// Bytes "Data" = the record serialised in Mode, then "RegistrationError".
// Mode itself does not travel: the sender's mode decides what the record
// holds, and a receiver's Mode stays as it was.
class TCommCommandCameraData : public TCommCommandRegistrationResult {
public:
  TCameraData Data;
  TCameraDataSerializationMode Mode = cdsFull;

  bool SaveParams(core::TCommParams& Params) override;
  // "RegistrationError" first (required), then "Data" (empty when missing).
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandCameraData, (TCommCommandRegistrationResult), ())
};

// Bytes "Cameras" = the list's blob, zlib-compressed; String "CustomAuditMsg".
// The command owns its list (made unsorted with it).
class TCommCommandSetCameras : public core::TCommCommand {
public:
  TCommCommandSetCameras();
  std::unique_ptr<TCameraDataList> Cameras;
  std::string CustomAuditMsg;

  bool SaveParams(core::TCommParams& Params) override;
  // A missing "Cameras" is an empty list; one that does not inflate within
  // kMaxCameraListBlock answers false.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSetCameras, (core::TCommCommand), ())
};

class TCommCommandDelCameras : public core::TCommCommand {
public:
  std::string Cameras;
  bool DeleteRecordings = false;
  // The administrator's password, which deleting recordings takes; in plain,
  // as the servers read it.
  std::string DeleteRecordingsAdminPass;
  std::string DeleteRecordingsReason;
  SENTROVA_COMM_COMMAND(TCommCommandDelCameras, (core::TCommCommand),
                        (Cameras, DeleteRecordings, DeleteRecordingsAdminPass, DeleteRecordingsReason))
};

class TCommCommandDelCamerasResponse : public core::TCommCommand {
public:
  std::string Cameras;
  bool OK = false;
  std::string ErrorMsg;
  SENTROVA_COMM_COMMAND(TCommCommandDelCamerasResponse, (core::TCommCommand), (Cameras, OK, ErrorMsg))
};

class TCommCommandGetCamerasStatus : public core::TCommCommand {
public:
  bool ShowDeactivated = false;
  std::string GroupFilter;
  std::string Filter;
  SENTROVA_COMM_COMMAND(TCommCommandGetCamerasStatus, (core::TCommCommand), (ShowDeactivated, GroupFilter, Filter))
};

// The ten totals as Integers under their names, Bytes "DiskRateInfo", Bytes
// "Cameras" = the status list's blob (not compressed). Owns its list.
class TCommCommandCamerasStatus : public core::TCommCommand {
public:
  TCommCommandCamerasStatus();
  std::int32_t TotalActivated = 0;
  std::int32_t TotalDeactivated = 0;
  std::int32_t TotalWorking = 0;
  std::int32_t TotalConfiguredToRecord = 0;
  std::int32_t TotalWrittingToDisk = 0;
  std::int32_t TotalFPS = 0;
  std::int32_t TotalFPSRecording = 0;
  std::int32_t HighestRecordingBuffer = 0;
  std::int32_t ReceivedBPS = 0;
  std::int32_t RecordedBPS = 0;
  core::TBytes DiskRateInfo;
  std::unique_ptr<TCameraStatusDataList> Cameras;

  bool SaveParams(core::TCommParams& Params) override;
  // Every total required; true only when the list decoded as well.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandCamerasStatus, (core::TCommCommand), ())
};

class TCommCommandGetCameraSnapshot : public core::TCommCommand {
public:
  std::string Camera;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  SENTROVA_COMM_COMMAND(TCommCommandGetCameraSnapshot, (core::TCommCommand), (Camera, Width, Height))
};

class TCommCommandCameraSnapshot : public core::TCommCommand {
public:
  std::string Camera;
  core::TBytes JPEGSnapshot;
  SENTROVA_COMM_COMMAND(TCommCommandCameraSnapshot, (core::TCommCommand), (Camera, JPEGSnapshot))
};

class TCommCommandGetCameraPrivacyModeState : public core::TCommCommand {
public:
  std::string Camera;
  SENTROVA_COMM_COMMAND(TCommCommandGetCameraPrivacyModeState, (core::TCommCommand), (Camera))
};

class TCommCommandCameraPrivacyModeState : public core::TCommCommand {
public:
  std::string Camera;
  bool State = false;
  SENTROVA_COMM_COMMAND(TCommCommandCameraPrivacyModeState, (core::TCommCommand), (Camera, State))
};

class TCommCommandSetCameraPrivacyModeState : public core::TCommCommand {
public:
  std::string Camera;
  bool State = false;
  SENTROVA_COMM_COMMAND(TCommCommandSetCameraPrivacyModeState, (core::TCommCommand), (Camera, State))
};

class TCommCommandSetCameraPreset : public core::TCommCommand {
public:
  std::string Camera;
  std::int32_t VCam = 0;
  TPreset Data;
  SENTROVA_COMM_COMMAND(TCommCommandSetCameraPreset, (core::TCommCommand), (Camera, VCam, Data))
};

class TCommCommandSetCameraPresetResponse : public core::TCommCommand {
public:
  bool OK = false;
  std::string Camera;
  std::int32_t VCam = 0;
  std::int32_t Preset = 0;
  SENTROVA_COMM_COMMAND(TCommCommandSetCameraPresetResponse, (core::TCommCommand), (OK, Camera, VCam, Preset))
};

class TCommCommandNotifyCameraPTZUsage : public core::TCommCommand {
public:
  std::string Camera;
  bool InUse = false;
  SENTROVA_COMM_COMMAND(TCommCommandNotifyCameraPTZUsage, (core::TCommCommand), (Camera, InUse))
};

class TCommCommandGetCameraPTZUsage : public core::TCommCommand {
public:
  std::string Camera;
  SENTROVA_COMM_COMMAND(TCommCommandGetCameraPTZUsage, (core::TCommCommand), (Camera))
};

class TCommCommandCameraPTZUsage : public core::TCommCommand {
public:
  std::string Camera;
  std::int32_t InUseByID = 0;
  std::string InUseBy;
  SENTROVA_COMM_COMMAND(TCommCommandCameraPTZUsage, (core::TCommCommand), (Camera, InUseByID, InUseBy))
};

// PTZ use of the camera is outside its operation schedule.
class TCommCommandCameraPTZOutOfSchedule : public core::TCommCommand {
public:
  std::string Camera;
  SENTROVA_COMM_COMMAND(TCommCommandCameraPTZOutOfSchedule, (core::TCommCommand), (Camera))
};

// The unit's registration procedure: the eighteen commands, in this order.
void RegisterCamerasCommands();

}  // namespace sentrova::model

// The lists' members are made in this header's unit.
SENTROVA_LIST_EXTERN(sentrova::model::TCameraData);
SENTROVA_LIST_EXTERN(sentrova::model::TCameraStatusData);
