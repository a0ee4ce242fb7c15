#pragma once
// Event records and notifications: the record that describes every event a
// client can see or trigger (TEventData), the list of events a server hands out,
// and the notification it pushes to operators when an event fires, with the
// on-screen actions to run. Also the reader of the older text form of a
// device's manual event list.
//
// Blocks are hand-keyed record forms (model/RecordForm.h): each part of a
// notification is a block of its own held as Bytes by its container, and a
// container reads its parts in order, stopping at the first that fails (the
// later ones keep their defaults).
//
// Plain values: one thread at a time per object.

#include <cstdint>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/DateTime.h"
#include "core/StringHelpers.h"
#include "model/DeviceDriver.h"
#include "model/EventActions.h"
#include "model/SystemObjectsLibrary.h"

namespace sentrova::model {

// Free texts of an event, in order. Its text form is a packed string list:
// empty items are not written, so they do not come back.
class TEventMetadata {
public:
  void Clear() { FItems.clear(); }
  void CopyFrom(const TEventMetadata& Other) { FItems = Other.FItems; }
  void Add(std::string Item) { FItems.push_back(std::move(Item)); }
  const core::TStringArray& Items() const { return FItems; }
  int Count() const { return static_cast<int>(FItems.size()); }

  std::string Serialize() const;
  // As many items as the text holds.
  void Deserialize(const std::string& Text);

  friend bool operator==(const TEventMetadata&, const TEventMetadata&) = default;

private:
  core::TStringArray FItems;
};

// One event. Block: Bytes "DID" (16), String "NAM", Integer "TYP" (required),
// String "IDE", String "DTA" (the metadata's text); all but "TYP" optional.
struct TEventData {
  core::TDUID EventDUID;
  std::string EventName;
  std::int32_t EventType = -1;  // the event's type code; -1 none
  std::string ID;  // the event's identification text
  TEventMetadata Metadata;

  void SetDefaults();
  core::TBytes Serialize() const;
  // Does not reset the record first: every key read replaces its field. False
  // when "TYP" is missing or of another type.
  bool Deserialize(const core::TBytes& Data);
};
using TEventDataArray = std::vector<TEventData>;

// "CO" and Bytes "REC<i>" per event.
core::TBytes SerializeEventDataArray(const TEventDataArray& Events);
// Sizes the array to "CO" (within the announced-count ceiling,
// core/UntrustedCount.h) and reads the events in order; false at the first
// missing or failing one, the events after it staying empty.
bool DeserializeEventDataArray(const core::TBytes& Data, TEventDataArray& Events);
void ClearEventDataArray(TEventDataArray& Events);

// Identification records of the same events; carried, not interpreted.
struct TEventIDObject {
  core::TDUID ObjectDUID;
  std::string ObjectName;
  TSystemObjectType ObjectType = soUnknown;
};
struct TEventIDEvent {
  core::TDUID EventDUID;
  std::string EventName;
  std::int32_t EventType = -1;
};
struct TEventIDUnit {
  std::int32_t IDType = 0;  // a type code
  std::string Data;
};
using TEventID = std::vector<TEventIDUnit>;

// ---------------------------------------------------------------------------
// Notification records. Each Deserialize starts from SetDefaults.

// Bytes "DUID" (16), String "Name", String "Description", Integer "ObjType"; all required.
struct TClientEventNotificationDataEventObject {
  core::TDUID DUID;
  std::string Name;
  std::string Description;
  TSystemObjectType ObjType = soUnknown;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

// Bytes "Data" (the event), Bytes "Obj" (the object), Integer "ID", DateTime
// "Timestamp", String "Msg". Reading: "ID", "Timestamp", "Msg" (required), then
// the event from "Data", and only when that loads, the object from "Obj".
struct TClientEventNotificationDataEvent {
  TEventData Data;
  TClientEventNotificationDataEventObject Obj;
  std::int32_t ID = -1;
  core::TDateTime Timestamp = 0;
  std::string Msg;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

// The action parts: Boolean "Active" (required), then their other bytes, then
// the action data from "Data" through the action record's own reader.
struct TClientEventNotificationDataShowObjects {
  bool Active = false;
  TEventActionShowObjectsData Data;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

struct TClientEventNotificationDataShowPlaybackLoop {
  bool Active = false;
  TEventActionShowPlaybackLoopData Data;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

// Bytes "Snapshots" (the images) is optional.
struct TClientEventNotificationDataShowSnapshots {
  bool Active = false;
  TEventActionShowSnapshotsData Data;
  core::TBytes Snapshots;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

// Bytes "SoundData" (the sound file's content) is required.
struct TClientEventNotificationDataPlaySound {
  bool Active = false;
  TEventActionPlaySoundData Data;
  core::TBytes SoundData;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

struct TClientEventNotificationDataShowMessage {
  bool Active = false;
  TEventActionSendMessageData Data;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

struct TClientEventNotificationDataRequestAck {
  bool Active = false;
  TEventActionRequestAcknowledgeData Data;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

// Bytes "Event", "ShowObjects", "ShowPlaybackLoop", "ShowSnapshots",
// "PlaySound", "ShowMessage", "RequestAck": the parts' blocks, read in this
// order, each only when every earlier part loaded.
struct TClientEventNotificationData {
  TClientEventNotificationDataEvent Event;
  TClientEventNotificationDataShowObjects ShowObjects;
  TClientEventNotificationDataShowPlaybackLoop ShowPlaybackLoop;
  TClientEventNotificationDataShowSnapshots ShowSnapshots;
  TClientEventNotificationDataPlaySound PlaySound;
  TClientEventNotificationDataShowMessage ShowMessage;
  TClientEventNotificationDataRequestAck RequestAck;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

// ---------------------------------------------------------------------------
// Commands

// One Boolean per kind of event source, by the class serialiser ("True"/"False").
class TCommCommandGetEventList : public core::TCommCommand {
public:
  bool CameraEvents = false;
  bool IODeviceEvents = false;
  bool ScheduledEvents = false;
  bool GlobalEvents = false;
  bool AnalyticsEvents = false;
  bool LPREvents = false;
  bool FailoverMonitors = false;
  bool ServerEvents = false;
  SENTROVA_COMM_COMMAND(TCommCommandGetEventList, (core::TCommCommand),
                        (CameraEvents, IODeviceEvents, ScheduledEvents, GlobalEvents, AnalyticsEvents, LPREvents,
                         FailoverMonitors, ServerEvents))
};

// Bytes "Events": the event-array block, compressed.
class TCommCommandEventList : public core::TCommCommand {
public:
  TEventDataArray Events;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandEventList, (core::TCommCommand), ())
};

// Bytes "Data": the notification block.
class TCommCommandEventNotification : public core::TCommCommand {
public:
  TClientEventNotificationData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandEventNotification, (core::TCommCommand), ())
};

// The older text form of a device's manual events (inflated first when
// Decompress): a packed list with "CO" and "EV1" .. "EVn", each a packed list
// with "NO" (name), "DE" (description), "EA" (Base64 of the actions block) and
// "AC" (the older actions text, used only without "EA"). Events is sized to
// the count; false at the first event missing or with a blank name, and when
// an event's older actions text cannot be converted (the rest stay empty);
// false with no events for a count beyond the announced-count ceiling
// (core/UntrustedCount.h).
bool ReadLegacyEventList(const std::string& Text, TManualEventArray& Events, bool Decompress);

// The unit's registration procedure: the three commands, in this order.
void RegisterEventsCommands();

}  // namespace sentrova::model
