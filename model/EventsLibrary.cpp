/*
 * Defines how event data and client event notifications are written as key blocks, and reads the
 * older text form of the manual event list. Each record type gets a record form: a function-local
 * static table of keys, built on first use and shared by that type's SetDefaults, Serialize and
 * Deserialize. Notification parts read from their defaults, so keys missing from a block keep
 * default values. Event arrays nest each event's block under "REC0" .. "RECn-1", and the event
 * list command carries that array compressed. The older list text is converted entry by entry, and
 * each entry's actions go through TEventActions::Deserialize.
 */
#include "model/EventsLibrary.h"

#include <exception>
#include <optional>

#include "core/GeneralHelpers.h"
#include "core/SafeString.h"
#include "core/UntrustedCount.h"
#include "model/PackedItems.h"
#include "model/ParamsHelpers.h"
#include "model/RecordForm.h"
#include "platform/AsciiText.h"

namespace sentrova::model {

namespace {

// Metadata travels as one String key holding its packed string list; this is the save half of the
// custom "DTA" field.
void SaveMetadata(const TEventMetadata& value, core::TCommParams& params, const std::string& key) {
  params.CreateStringParam(key, value.Serialize());
}

// Deserialize returns nothing, so a malformed text cannot fail the record read.
void LoadMetadata(TEventMetadata& value, core::TCommParams& params, const std::string& key) {
  value.Deserialize(params.ReadStringParam(key, true, ""));
}

// Event records use three-letter keys; only "TYP" is required, with -1 as its default.
const TRecordForm<TEventData>& EventDataForm() {
  using R = TEventData;
  static const TRecordForm<R> form{
      Field<&R::EventDUID>("DID", fkDUIDBytes),
      Field<&R::EventName>("NAM", fkString),
      Field<&R::EventType>("TYP", fkInteger, kRequired, -1),
      Field<&R::ID>("IDE", fkString),
      Custom<&R::Metadata, &SaveMetadata, &LoadMetadata>("DTA"),
  };
  return form;
}

// All four keys of an event object are required.
const TRecordForm<TClientEventNotificationDataEventObject>& EventObjectForm() {
  using R = TClientEventNotificationDataEventObject;
  static const TRecordForm<R> form{
      Field<&R::DUID>("DUID", fkDUIDBytes, kRequired),
      Field<&R::Name>("Name", fkString, kRequired),
      Field<&R::Description>("Description", fkString, kRequired),
      Field<&R::ObjType>("ObjType", fkInteger, kRequired, soUnknown),
  };
  return form;
}

const TRecordForm<TClientEventNotificationDataEvent>& NotificationEventForm() {
  using R = TClientEventNotificationDataEvent;
  // The keys are listed out of reading order: "Data" is read after "Msg", and "Obj" after "Data".
  static const TRecordForm<R> form{
      Field<&R::Data>("Data", fkBlock).Checked().ReadAfter("Msg"),
      Field<&R::Obj>("Obj", fkBlock).Checked().ReadAfter("Data"),
      Field<&R::ID>("ID", fkInteger, kRequired, -1),
      Field<&R::Timestamp>("Timestamp", fkDateTime, kRequired),
      Field<&R::Msg>("Msg", fkString, kRequired),
  };
  return form;
}

// The four parts made of "Active" and "Data" only.
template <class R>
const TRecordForm<R>& ActivePartForm() {
  // Each R instantiated gets its own static form with the same two keys.
  static const TRecordForm<R> form{
      Field<&R::Active>("Active", fkBoolean, kRequired),
      Field<&R::Data>("Data", fkBlock).Checked(),
  };
  return form;
}

const TRecordForm<TClientEventNotificationDataShowSnapshots>& ShowSnapshotsPartForm() {
  using R = TClientEventNotificationDataShowSnapshots;
  static const TRecordForm<R> form{
      Field<&R::Active>("Active", fkBoolean, kRequired),
      Field<&R::Data>("Data", fkBlock).Checked().ReadAfter("Snapshots"),
      Field<&R::Snapshots>("Snapshots", fkBytes),
  };
  return form;
}

const TRecordForm<TClientEventNotificationDataPlaySound>& PlaySoundPartForm() {
  using R = TClientEventNotificationDataPlaySound;
  static const TRecordForm<R> form{
      Field<&R::Active>("Active", fkBoolean, kRequired),
      Field<&R::Data>("Data", fkBlock).Checked().ReadAfter("SoundData"),
      Field<&R::SoundData>("SoundData", fkBytes, kRequired),
  };
  return form;
}

const TRecordForm<TClientEventNotificationData>& NotificationForm() {
  using R = TClientEventNotificationData;
  static const TRecordForm<R> form{
      Field<&R::Event>("Event", fkBlock).Checked(),
      Field<&R::ShowObjects>("ShowObjects", fkBlock).Checked(),
      Field<&R::ShowPlaybackLoop>("ShowPlaybackLoop", fkBlock).Checked(),
      Field<&R::ShowSnapshots>("ShowSnapshots", fkBlock).Checked(),
      Field<&R::PlaySound>("PlaySound", fkBlock).Checked(),
      Field<&R::ShowMessage>("ShowMessage", fkBlock).Checked(),
      Field<&R::RequestAck>("RequestAck", fkBlock).Checked(),
  };
  return form;
}

// Resetting first means a key absent from the block leaves the default in place, not whatever the
// record held before.
template <class R>
bool ReadFromDefaults(const TRecordForm<R>& form, R& record, const core::TBytes& data) {
  form.SetDefaults(record);
  return form.Deserialize(record, data);
}

}  // namespace

std::string TEventMetadata::Serialize() const { return core::JoinPackedStrings(FItems); }

// The vector is sized to the number of packed strings before the split fills it.
void TEventMetadata::Deserialize(const std::string& Text) {
  FItems.assign(static_cast<std::size_t>(core::CountPackedStrings(Text)), std::string());
  core::SplitPackedStrings(Text, FItems);
}

// Metadata is cleared on its own, beside the form's defaults.
void TEventData::SetDefaults() {
  EventDataForm().SetDefaults(*this);
  Metadata.Clear();
}
core::TBytes TEventData::Serialize() const { return EventDataForm().Serialize(*this); }
bool TEventData::Deserialize(const core::TBytes& Data) { return EventDataForm().Deserialize(*this, Data); }

// Items are counted from 0, unlike the action arrays, which start at "Item1". Two events give
// CO=2, REC0 and REC1.
core::TBytes SerializeEventDataArray(const TEventDataArray& Events) {
  core::TCommParams params;
  params.CreateIntegerParam("CO", static_cast<std::int32_t>(Events.size()));
  for (std::size_t i = 0; i < Events.size(); ++i) params.CreateBytesParam("REC" + std::to_string(i), Events[i].Serialize());
  return params.Serialize();
}

// On any false return, Events keeps the size read from "CO". Entries before the failing one are
// filled and the rest stay default-constructed.
bool DeserializeEventDataArray(const core::TBytes& Data, TEventDataArray& Events) {
  Events.clear();
  try {
    core::TCommParams params;
    params.Deserialize(Data);
    std::int32_t count = 0;
    // The announced count is checked against a per-entry size, so a huge "CO" is rejected before
    // resize allocates.
    if (!core::ReadAnnouncedCount(params, "CO", core::AnnouncedEntryBytes<TEventData>(), count)) return false;
    Events.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < Events.size(); ++i) {
      const std::string key = "REC" + std::to_string(i);
      // A key that is missing or not of Bytes type ends the read without calling Deserialize.
      if (params.ParamType(key) != core::ptBytes) return false;
      if (!Events[i].Deserialize(params.ReadBytesParam(key, false, {}))) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ClearEventDataArray(TEventDataArray& Events) { Events.clear(); }

void TClientEventNotificationDataEventObject::SetDefaults() { EventObjectForm().SetDefaults(*this); }
core::TBytes TClientEventNotificationDataEventObject::Serialize() const { return EventObjectForm().Serialize(*this); }
bool TClientEventNotificationDataEventObject::Deserialize(const core::TBytes& Data) {
  return ReadFromDefaults(EventObjectForm(), *this, Data);
}

void TClientEventNotificationDataEvent::SetDefaults() { NotificationEventForm().SetDefaults(*this); }
core::TBytes TClientEventNotificationDataEvent::Serialize() const { return NotificationEventForm().Serialize(*this); }
bool TClientEventNotificationDataEvent::Deserialize(const core::TBytes& Data) {
  return ReadFromDefaults(NotificationEventForm(), *this, Data);
}

// Generates the three methods for one notification type from its form. Deserialize always starts
// from defaults.
#define SENTROVA_NOTIFICATION_PART(R, FORM)                                                   \
  void R::SetDefaults() { FORM.SetDefaults(*this); }                                          \
  core::TBytes R::Serialize() const { return FORM.Serialize(*this); }                         \
  bool R::Deserialize(const core::TBytes& Data) { return ReadFromDefaults(FORM, *this, Data); }

SENTROVA_NOTIFICATION_PART(TClientEventNotificationDataShowObjects,
                           ActivePartForm<TClientEventNotificationDataShowObjects>())
SENTROVA_NOTIFICATION_PART(TClientEventNotificationDataShowPlaybackLoop,
                           ActivePartForm<TClientEventNotificationDataShowPlaybackLoop>())
SENTROVA_NOTIFICATION_PART(TClientEventNotificationDataShowSnapshots, ShowSnapshotsPartForm())
SENTROVA_NOTIFICATION_PART(TClientEventNotificationDataPlaySound, PlaySoundPartForm())
SENTROVA_NOTIFICATION_PART(TClientEventNotificationDataShowMessage,
                           ActivePartForm<TClientEventNotificationDataShowMessage>())
SENTROVA_NOTIFICATION_PART(TClientEventNotificationDataRequestAck,
                           ActivePartForm<TClientEventNotificationDataRequestAck>())
SENTROVA_NOTIFICATION_PART(TClientEventNotificationData, NotificationForm())

#undef SENTROVA_NOTIFICATION_PART

bool TCommCommandEventList::SaveParams(core::TCommParams& Params) {
  // Serializing or compressing can throw; the caller gets false instead.
  try {
    SaveCompressedParam(Params, "Events", SerializeEventDataArray(Events));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandEventList::LoadParams(core::TCommParams& Params) {
  try {
    // Decompression failures and unreadable arrays both come back as false.
    return DeserializeEventDataArray(ReadCompressedParam(Params, "Events"), Events);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandEventNotification::SaveParams(core::TCommParams& Params) {
  // No try here: exceptions from serializing propagate to the caller.
  Params.CreateBytesParam("Data", Data.Serialize());
  return true;
}

bool TCommCommandEventNotification::LoadParams(core::TCommParams& Params) {
  try {
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

// The older list is a packed text: "CO" is the count, and entries "EV1" .. "EVn" are counted from
// 1. Each entry holds "NO" name, "DE" description, "EA" the current actions block in Base64 and
// "AC" the older action text. On false, Events keeps the entries read so far.
bool ReadLegacyEventList(const std::string& Text, TManualEventArray& Events, bool Decompress) {
  Events.clear();
  try {
    // The text is inflated before parsing when Decompress is set.
    const TPackedItems list(Decompress ? core::DecompressText(Text) : Text);
    std::int32_t announced = 0;
    // A missing or non-numeric "CO" counts as zero, so such a text yields an empty list and true.
    if (!list.Number("CO", announced)) announced = 0;
    // The announced count is checked against the number of items the list really holds. A text
    // announcing 5 entries with only two items present fails here.
    const std::optional<std::int32_t> count = core::CheckAnnouncedCount(announced, list.Count(), core::AnnouncedEntryBytes<TManualEvent>());
    if (!count) return false;
    Events.resize(static_cast<std::size_t>(*count));
    for (std::size_t i = 0; i < Events.size(); ++i) {
      const std::string key = "EV" + std::to_string(i + 1);
      // An entry key that is absent ends the reading.
      if (!list.Has(key)) return false;
      const TPackedItems entry(list.Value(key));
      TManualEvent& event = Events[i];
      event.Name = entry.Value("NO");
      event.Description = entry.Value("DE");
      const core::TBytes actions = core::Base64ToBytes(entry.Value("EA"));
      // The answer of a current block is not looked at; an older text that
      // cannot be converted ends the reading.
      if (!event.EventActions.Deserialize(actions, entry.Value("AC"), false) && actions.empty()) return false;
      // The name is checked after the actions are read. An entry whose name is blank after
      // trimming makes the whole list fail.
      if (platform::TrimBlanks(event.Name).empty()) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Makes the three command classes of this unit known to the command registry.
void RegisterEventsCommands() {
  core::RegisterCommCommand(core::CommandClassOf<TCommCommandGetEventList>());
  core::RegisterCommCommand(core::CommandClassOf<TCommCommandEventList>());
  core::RegisterCommCommand(core::CommandClassOf<TCommCommandEventNotification>());
}

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetEventList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandEventList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandEventNotification)
}  // namespace sentrova::model
