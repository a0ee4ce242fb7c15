#pragma once
// Event actions: what the server does when an event fires (send an e-mail,
// show objects or a playback loop, play a sound, call presets, switch
// outputs, call HTTP addresses, start timers ...), each with a weekly
// schedule, and who receives the on-screen actions. Every event source keeps
// them as a TEventActions: the block of the action records plus the receivers.
//
// Blocks: each action data record writes its own keys (record forms,
// model/RecordForm.h); action arrays, preset arrays and output arrays are
// Integer "Count" and Bytes "Item1" .. "ItemN" (counted from 1).
//
// Older versions kept actions as a text: a packed string list of two-letter
// sections with three-letter keys. TEventActions::Deserialize with both forms
// converts that text when no current block is given, so stored settings of
// any age load.
//
// Plain values: one thread at a time per object; any thread may convert.

#include <boost/describe/enum.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/RecordSerialization.h"
#include "core/StringHelpers.h"
#include "model/SystemObjectsLibrary.h"

namespace sentrova::model {

// One byte; on the wire as its name (EventActionTypeName).
enum TEventActionType : std::int8_t {
  eaNone,
  eaSendEmail,
  eaShowObjects,
  eaShowPlaybackLoop,
  eaShowSnapshots,
  eaPlaySound,
  eaSendMessage,
  eaRequestAck,
  eaSendToVirtualMatrix,
  eaSendPushNotification,
  eaSendAudioClip,
  eaCallPreset,
  eaActivateOutput,
  eaTriggerGlobalEvent,
  eaObjectActivation,
  eaHTTPRequest,
  eaCreateBookmark,
  eaDownloadMedia,
  eaCreateTimer,
};
BOOST_DESCRIBE_ENUM(TEventActionType, eaNone, eaSendEmail, eaShowObjects, eaShowPlaybackLoop, eaShowSnapshots,
                    eaPlaySound, eaSendMessage, eaRequestAck, eaSendToVirtualMatrix, eaSendPushNotification,
                    eaSendAudioClip, eaCallPreset, eaActivateOutput, eaTriggerGlobalEvent, eaObjectActivation,
                    eaHTTPRequest, eaCreateBookmark, eaDownloadMedia, eaCreateTimer)

// "SEND_EMAIL", "SHOW_OBJECTS" ...; empty for eaNone and any value outside the table.
std::string_view EventActionTypeName(TEventActionType Value);
// The type whose wire name equals Name exactly; eaNone for any other text.
TEventActionType EventActionTypeFromName(std::string_view Name);

enum TEventActionSendEmailSMSType : std::int8_t { smDefault, smPersonalized };
BOOST_DESCRIBE_ENUM(TEventActionSendEmailSMSType, smDefault, smPersonalized)
enum TEventActionPlaySoundRepeatType : std::int8_t { srTime, srLoop };
BOOST_DESCRIBE_ENUM(TEventActionPlaySoundRepeatType, srTime, srLoop)
enum TEventActionSendPushNotificationAction : std::int8_t { naPlayback, naLive };
BOOST_DESCRIBE_ENUM(TEventActionSendPushNotificationAction, naPlayback, naLive)
enum TEventActionSendToVirtualMatrixActionType : std::int8_t { atSingleObject, atView };
BOOST_DESCRIBE_ENUM(TEventActionSendToVirtualMatrixActionType, atSingleObject, atView)
enum TEventActionHTTPRequestMethod : std::int8_t {
  rqHTTPGet,
  rqHTTPPost,
  rqHTTPPut,
  rqHTTPPatch,
  rqHTTPDelete,
  rqHTTPSubscribe,
  rqHTTPUnsubscribe,
  rqHTTPRenew,
};
BOOST_DESCRIBE_ENUM(TEventActionHTTPRequestMethod, rqHTTPGet, rqHTTPPost, rqHTTPPut, rqHTTPPatch, rqHTTPDelete,
                    rqHTTPSubscribe, rqHTTPUnsubscribe, rqHTTPRenew)

// ---------------------------------------------------------------------------
// Action records and the container

// One action: its type, the block of its data record and its weekly schedule
// block (empty: none). Block: String "ActionType" (the wire name), Bytes
// "ActionData", Bytes "Schedule".
struct TEventActionRecord {
  TEventActionType ActionType = eaNone;
  core::TBytes ActionData;
  core::TBytes Schedule;

  core::TBytes Serialize() const;
  // A name outside the table reads as eaNone; the two blocks are optional.
  bool Deserialize(const core::TBytes& Data);
};
using TEventActionRecordArray = std::vector<TEventActionRecord>;

// Index of the first record of Type, or -1.
int IndexOfEventActionType(const TEventActionRecordArray& Actions, TEventActionType Type);
// Overwrites the data and schedule of the record of Type, or appends one.
void SetEventActionRecord(TEventActionRecordArray& Actions, TEventActionType Type, const core::TBytes& ActionData,
                          const core::TBytes& Schedule);

struct TEventActionsReceivers {
  std::string UserGroups;
  std::string Users;
};
BOOST_DESCRIBE_STRUCT(TEventActionsReceivers, (), (UserGroups, Users))

struct TEventActions {
  core::TBytes Actions;  // the block of a TEventActionRecordArray
  TEventActionsReceivers Receivers;

  void SetDefaults();
  // Bytes Prefix + "Actions", String Prefix + "ReceiversUserGroups", String
  // Prefix + "ReceiversUsers" (the prefix through DottedParamPrefix).
  void SaveParams(core::TCommParams& Params, std::string Prefix) const;
  // SetDefaults, then the three keys, each optional.
  void ReadParams(core::TCommParams& Params, std::string Prefix);
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
  // NewFormat when it is not empty; otherwise the older text converted
  // (inflated first when DecompressOldFormat). False when the older text holds
  // a value the conversion cannot read (an output entry whose object type is
  // not a number, a preset or output list announcing more entries than it
  // holds): the actions are then at their defaults.
  bool Deserialize(const core::TBytes& NewFormat, const std::string& OldFormat, bool DecompressOldFormat);

  void SetActions(const TEventActionRecordArray& Records);
  // The records of Actions; false for a block that does not read.
  bool GetActions(TEventActionRecordArray& Records) const;
};
BOOST_DESCRIBE_STRUCT(TEventActions, (), (Actions, Receivers))

// Array blocks: Integer "Count", Bytes "Item1" .. "ItemN".
core::TBytes SerializeEventActionRecordArray(const TEventActionRecordArray& Records);
// Sizes Records to "Count" (within the announced-count ceiling,
// core/UntrustedCount.h; false with no records beyond it); false at the first
// item missing or not read, the items after it staying empty.
bool DeserializeEventActionRecordArray(const core::TBytes& Data, TEventActionRecordArray& Records);

// ---------------------------------------------------------------------------
// Action data records with a block form. Each has SetDefaults (the defaults
// below), Serialize and Deserialize (SetDefaults, then every key optional).

struct TEventActionSendEmailAttachCameraImageData {
  bool AttachCameraImage = false;  // "AttachCameraImage"
  std::int32_t NumberOfImages = 1;  // "AttachCameraImageQuantity"
  std::string Cameras;  // "AttachCameraImageCameras"
};

struct TEventActionSendEmailAttachCameraImageDataPlaybackLinkCustomServer {
  bool UseCustomServer = false;
  std::string Address;
  std::int32_t Port = 8600;
  bool AutoLogin = false;
  std::string Username;
  std::string Password;  // in plain text in the block
};

struct TEventActionSendEmailAttachCameraImageDataPlaybackLink {
  bool AddPlaybackLink = true;
  TEventActionSendEmailAttachCameraImageDataPlaybackLinkCustomServer CustomServer;  // nested block "CustomServer"
};

// String "EmailGroup", String "MessageText", the three attach-image keys,
// Boolean "AttachEventImage", nested block "Playback", Integer "SMSType".
struct TEventActionSendEmailData {
  std::string EmailGroup;
  std::string MessageText;
  TEventActionSendEmailAttachCameraImageData AttachCameraImage;
  bool AttachEventImage = false;
  TEventActionSendEmailAttachCameraImageDataPlaybackLink Playback;
  TEventActionSendEmailSMSType SMSType = smDefault;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

struct TEventActionShowObjectsData {
  std::string Objects;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

struct TEventActionShowPlaybackLoopData {
  std::string Cameras;
  std::int32_t SecondsBefore = 10;
  std::int32_t SecondsAfter = 10;
  bool EdgePlayback = false;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

struct TEventActionShowSnapshotsData {
  std::string Objects;
  std::int32_t NumberOfImages = 1;
  bool IncludeEventSnapshot = true;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

struct TEventActionPlaySoundData {
  std::string Filename = "Alarm01.wav";
  TEventActionPlaySoundRepeatType RepeatType = srTime;  // Integer "RepeatType"
  std::int32_t PlayTime = 5;

  void SetDefaults();
  core::TBytes Serialize() const;
  // Also takes the older Integer "SoundIndex" (default 1): when present, the
  // file name is "Alarm%.2d.wav" of it and "Filename" is not used.
  bool Deserialize(const core::TBytes& Data);
};

struct TEventActionSendMessageData {
  std::string MessageText;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

struct TEventActionRequestAcknowledgeData {
  bool Mandatory = false;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

// String "Camera", Integer "Preset".
struct TEventActionCallPresetRecord {
  std::string Camera;
  std::int32_t Preset = 0;

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
using TEventActionCallPresetRecordArray = std::vector<TEventActionCallPresetRecord>;

// Bytes "Presets": the array block of the preset records.
struct TEventActionCallPresetData {
  core::TBytes Presets;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
  void SetPresets(const TEventActionCallPresetRecordArray& Records);
  bool GetPresets(TEventActionCallPresetRecordArray& Records) const;
};

// String "DeviceName", Integer "ObjectType" (DeviceType), String "Output".
struct TEventActionActivateOutputRecord {
  std::string DeviceName;
  TSystemObjectType DeviceType = soUnknown;
  std::string Output;

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
using TEventActionActivateOutputRecordArray = std::vector<TEventActionActivateOutputRecord>;

// Bytes "Outputs": the array block of the output records.
struct TEventActionActivateOutputData {
  core::TBytes Outputs;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
  void SetOutputs(const TEventActionActivateOutputRecordArray& Records);
  bool GetOutputs(TEventActionActivateOutputRecordArray& Records) const;
};

// Integer "HTTPMethod", then String "Name", "Description", "URL", "Username",
// "Password" (plain text), "Data", "ExtraHeaders".
struct TEventActionHTTPRequestItem {
  TEventActionHTTPRequestMethod HTTPMethod = rqHTTPGet;
  std::string Name;
  std::string Description;
  std::string URL;
  std::string Username;
  std::string Password;
  std::string Data;
  std::string ExtraHeaders;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

struct TEventActionHTTPRequestData {
  core::TBytes HTTPRequests;  // a list of items
};
BOOST_DESCRIBE_STRUCT(TEventActionHTTPRequestData, (), (HTTPRequests))

struct TEventActionCreateTimerData {
  std::string Timers;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

// ---------------------------------------------------------------------------
// Action data records declared for their users; their blocks are not fixed.

struct TEventActionSendToVirtualMatrixRecord {
  std::string Name;
  std::string Description;
  std::string SystemObject;
  core::TStringArray Monitors;
  TEventActionSendToVirtualMatrixActionType ActionType = atSingleObject;
  std::int32_t ScreenStyleID = 0;
  std::int32_t SpotSelected = 0;
};
BOOST_DESCRIBE_STRUCT(TEventActionSendToVirtualMatrixRecord, (),
                      (Name, Description, SystemObject, Monitors, ActionType, ScreenStyleID, SpotSelected))

struct TEventActionSendToVirtualMatrixData {
  core::TBytes Records;  // of TEventActionSendToVirtualMatrixRecord
};
BOOST_DESCRIBE_STRUCT(TEventActionSendToVirtualMatrixData, (), (Records))

struct TEventActionSendPushNotificationData {
  std::string Group;
  std::string CustomMessage;
  std::string CustomObjects;
  TEventActionSendPushNotificationAction Action = naPlayback;
};
BOOST_DESCRIBE_STRUCT(TEventActionSendPushNotificationData, (), (Group, CustomMessage, CustomObjects, Action))

struct TEventActionSendAudioClipData {
  std::string AudioFile;
  std::string Devices;
  bool Loop = false;
  std::int32_t LoopTimes = 0;
};
BOOST_DESCRIBE_STRUCT(TEventActionSendAudioClipData, (), (AudioFile, Devices, Loop, LoopTimes))

struct TEventActionTriggerGlobalEventData {
  std::string GlobalEvents;
};
BOOST_DESCRIBE_STRUCT(TEventActionTriggerGlobalEventData, (), (GlobalEvents))

struct TEventActionObjectActivationData {
  std::string ActivateObjects;
  std::string DeactivateObjects;
};
BOOST_DESCRIBE_STRUCT(TEventActionObjectActivationData, (), (ActivateObjects, DeactivateObjects))

struct TEventActionCreateBookmarkData {
  std::string Cameras;
  std::int32_t StartTime = 0;
  std::string Title;
  std::int32_t Color = 0;
  bool LockRecordings = false;
  bool LockExpiration = false;
  std::int32_t LockExpirationDays = 0;
};
BOOST_DESCRIBE_STRUCT(TEventActionCreateBookmarkData, (),
                      (Cameras, StartTime, Title, Color, LockRecordings, LockExpiration, LockExpirationDays))

struct TEventActionDownloadMediaData {
  std::int32_t Seconds = 0;
  std::string Cameras;
};
BOOST_DESCRIBE_STRUCT(TEventActionDownloadMediaData, (), (Seconds, Cameras))

// A variable of an action and the object that replaces it.
struct TEventActionVariableSystemObjectsReplaceData {
  core::TDUID VariableDUID;
  TSystemObjectData SystemObject;
};
BOOST_DESCRIBE_STRUCT(TEventActionVariableSystemObjectsReplaceData, (), (VariableDUID, SystemObject))

// ---------------------------------------------------------------------------
// Entries of the older text form's preset and output lists

struct TAcaoAlarmePosicionarPTZReg {
  std::string Camera;
  std::int32_t Preset = 0;
};
using TListaAcaoAlarmePosicionarPTZReg = std::vector<TAcaoAlarmePosicionarPTZReg>;

struct TAcaoAlarmeAcionarSaidaReg {
  std::string Nome;
  TSystemObjectType Tipo = soUnknown;
  std::string Saida;
};
using TListaAcaoAlarmeAcionarSaidaReg = std::vector<TAcaoAlarmeAcionarSaidaReg>;

// The older object type codes ("TP") of output entries: 0 camera, 1 IO device,
// 2 server, 3 scheduled event, 4 global event, 5 analytics configuration, 6 LPR
// event, 7 failover monitor, 8 LPR configuration, 9 LPR zone, 10 LPR zone
// group; any other number soUnknown.
TSystemObjectType LegacyObjectTypeToSystemObjectType(std::int32_t Code);

}  // namespace sentrova::model
