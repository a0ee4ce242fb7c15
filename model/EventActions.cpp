/*
 * Reads and writes a set of event actions and the data record of each action kind. Each record
 * type has one static TRecordForm listing its keys, kinds and defaults, and its SetDefaults,
 * Serialize and Deserialize pass through that form. Lists of records (actions, presets, outputs)
 * are kept already serialized in a Bytes member as Integer "Count" plus "Item1".."ItemN", so the
 * Set/Get pairs convert through SerializeItems and DeserializeItems. When no new-format block
 * exists, TEventActions::Deserialize converts the older packed text instead: each active section
 * becomes one action record with its own weekly schedule, and the receivers come from the "AR"
 * section.
 */
#include "model/EventActions.h"

#include <array>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>

#include "core/GeneralHelpers.h"
#include "core/UntrustedCount.h"
#include "model/PackedItems.h"
#include "model/RecordForm.h"
#include "platform/IntegerText.h"

namespace sentrova::model {

namespace {

// Indexed by the numeric value of TEventActionType. Entry 0 is empty, so that value has no name
// and EventActionTypeFromName, which starts at 1, never matches it.
constexpr std::array<std::string_view, 19> kEventActionTypeNames = {
    "",
    "SEND_EMAIL",
    "SHOW_OBJECTS",
    "SHOW_PLAYBACK_LOOP",
    "SHOW_SNAPSHOTS",
    "PLAY_SOUND",
    "SEND_MESSAGE",
    "REQUEST_ACK",
    "SEND_TO_VIRTUAL_MATRIX",
    "SEND_PUSH_NOTIFICATION",
    "SEND_AUDIO_CLIP",
    "CALL_PRESET",
    "ACTIVATE_OUTPUT",
    "TRIGGER_GLOBAL_EVENT",
    "OBJECT_ACTIVATION",
    "HTTP_REQUEST",
    "CREATE_BOOKMARK",
    "DOWNLOAD_MEDIA",
    "CREATE_TIMER",
};

// ---------------------------------------------------------------------------
// Item arrays: Integer "Count", Bytes "Item1" .. "ItemN"

template <class R>
core::TBytes SerializeItems(const std::vector<R>& items) {
  core::TCommParams params;
  params.CreateIntegerParam("Count", static_cast<std::int32_t>(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Items are numbered from 1: two records give Count 2, "Item1" and "Item2".
    params.CreateBytesParam("Item" + std::to_string(i + 1), items[i].Serialize());
  }
  return params.Serialize();
}

// The array keeps the count's size; the first item that is missing or does
// not read ends the reading with false, the items after it staying empty.
template <class R>
bool DeserializeItems(const core::TBytes& data, std::vector<R>& items) {
  items.clear();
  try {
    core::TCommParams params;
    params.Deserialize(data);
    std::int32_t count = 0;
    // A count the announced-count ceiling refuses returns false before the resize, so a number
    // taken from the block never sizes the vector by itself.
    if (!core::ReadAnnouncedCount(params, "Count", core::AnnouncedEntryBytes<R>(), count)) return false;
    items.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string key = "Item" + std::to_string(i + 1);
      // A missing item, or one stored as another type, ends the reading; the later items stay
      // default-constructed.
      if (params.ParamType(key) != core::ptBytes) return false;
      if (!items[i].Deserialize(params.ReadBytesParam(key, false, {}))) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Forms

void SaveActionType(const TEventActionType& value, core::TCommParams& params, const std::string& key) {
  // The type is stored by name, not by number, so the stored form depends only on
  // kEventActionTypeNames.
  params.CreateStringParam(key, EventActionTypeName(value));
}
void LoadActionType(TEventActionType& value, core::TCommParams& params, const std::string& key) {
  // An empty or unknown name loads as eaNone.
  value = EventActionTypeFromName(params.ReadStringParam(key, true, ""));
}

const TRecordForm<TEventActionRecord>& ActionRecordForm() {
  // Built once on first use and shared by every TEventActionRecord Serialize and Deserialize call.
  static const TRecordForm<TEventActionRecord> form{
      Custom<&TEventActionRecord::ActionType, &SaveActionType, &LoadActionType>("ActionType"),
      Field<&TEventActionRecord::ActionData>("ActionData", fkBytes),
      Field<&TEventActionRecord::Schedule>("Schedule", fkBytes),
  };
  return form;
}

const TRecordForm<TEventActionsReceivers>& ReceiversForm() {
  static const TRecordForm<TEventActionsReceivers> form{
      Field<&TEventActionsReceivers::UserGroups>("UserGroups", fkString),
      Field<&TEventActionsReceivers::Users>("Users", fkString),
  };
  return form;
}

const TRecordForm<TEventActions>& EventActionsForm() {
  static const TRecordForm<TEventActions> form{
      Field<&TEventActions::Actions>("Actions", fkBytes),
      Record<&TEventActions::Receivers, &ReceiversForm>("Receivers"),
  };
  return form;
}

using TAttach = TEventActionSendEmailAttachCameraImageData;
using TPlayback = TEventActionSendEmailAttachCameraImageDataPlaybackLink;
using TCustomServer = TEventActionSendEmailAttachCameraImageDataPlaybackLinkCustomServer;

const TRecordForm<TAttach>& AttachForm() {
  static const TRecordForm<TAttach> form{
      Field<&TAttach::AttachCameraImage>("AttachCameraImage", fkBoolean, false),
      Field<&TAttach::NumberOfImages>("AttachCameraImageQuantity", fkInteger, 1),
      Field<&TAttach::Cameras>("AttachCameraImageCameras", fkString),
  };
  return form;
}

const TRecordForm<TCustomServer>& CustomServerForm() {
  static const TRecordForm<TCustomServer> form{
      Field<&TCustomServer::UseCustomServer>("UseCustomServer", fkBoolean, false),
      Field<&TCustomServer::Address>("Address", fkString),
      Field<&TCustomServer::Port>("Port", fkInteger, 8600),
      Field<&TCustomServer::AutoLogin>("AutoLogin", fkBoolean, false),
      Field<&TCustomServer::Username>("Username", fkString),
      Field<&TCustomServer::Password>("Password", fkString),
  };
  return form;
}

const TRecordForm<TPlayback>& PlaybackForm() {
  static const TRecordForm<TPlayback> form{
      Field<&TPlayback::AddPlaybackLink>("AddPlaybackLink", fkBoolean, true),
      Nested<&TPlayback::CustomServer, &CustomServerForm>("CustomServer"),
  };
  return form;
}

const TRecordForm<TEventActionSendEmailData>& SendEmailForm() {
  using R = TEventActionSendEmailData;
  static const TRecordForm<R> form{
      Field<&R::EmailGroup>("EmailGroup", fkString),
      Field<&R::MessageText>("MessageText", fkString),
      Record<&R::AttachCameraImage, &AttachForm>(""),
      Field<&R::AttachEventImage>("AttachEventImage", fkBoolean, false),
      Nested<&R::Playback, &PlaybackForm>("Playback"),
      Field<&R::SMSType>("SMSType", fkInteger, smDefault),
  };
  return form;
}

const TRecordForm<TEventActionShowObjectsData>& ShowObjectsForm() {
  static const TRecordForm<TEventActionShowObjectsData> form{
      Field<&TEventActionShowObjectsData::Objects>("Objects", fkString),
  };
  return form;
}

const TRecordForm<TEventActionShowPlaybackLoopData>& ShowPlaybackLoopForm() {
  using R = TEventActionShowPlaybackLoopData;
  static const TRecordForm<R> form{
      Field<&R::Cameras>("Cameras", fkString),
      Field<&R::SecondsBefore>("SecondsBefore", fkInteger, 10),
      Field<&R::SecondsAfter>("SecondsAfter", fkInteger, 10),
      Field<&R::EdgePlayback>("EdgePlayback", fkBoolean, false),
  };
  return form;
}

const TRecordForm<TEventActionShowSnapshotsData>& ShowSnapshotsForm() {
  using R = TEventActionShowSnapshotsData;
  static const TRecordForm<R> form{
      Field<&R::Objects>("Objects", fkString),
      Field<&R::NumberOfImages>("NumberOfImages", fkInteger, 1),
      Field<&R::IncludeEventSnapshot>("IncludeEventSnapshot", fkBoolean, true),
  };
  return form;
}

const TRecordForm<TEventActionPlaySoundData>& PlaySoundForm() {
  using R = TEventActionPlaySoundData;
  static const TRecordForm<R> form{
      Field<&R::Filename>("Filename", fkString, "Alarm01.wav"),
      Field<&R::RepeatType>("RepeatType", fkInteger, srTime),
      Field<&R::PlayTime>("PlayTime", fkInteger, 5),
  };
  return form;
}

const TRecordForm<TEventActionSendMessageData>& SendMessageForm() {
  static const TRecordForm<TEventActionSendMessageData> form{
      Field<&TEventActionSendMessageData::MessageText>("MessageText", fkString),
  };
  return form;
}

const TRecordForm<TEventActionRequestAcknowledgeData>& RequestAcknowledgeForm() {
  static const TRecordForm<TEventActionRequestAcknowledgeData> form{
      Field<&TEventActionRequestAcknowledgeData::Mandatory>("Mandatory", fkBoolean, false),
  };
  return form;
}

const TRecordForm<TEventActionCallPresetRecord>& CallPresetRecordForm() {
  static const TRecordForm<TEventActionCallPresetRecord> form{
      Field<&TEventActionCallPresetRecord::Camera>("Camera", fkString),
      Field<&TEventActionCallPresetRecord::Preset>("Preset", fkInteger),
  };
  return form;
}

const TRecordForm<TEventActionCallPresetData>& CallPresetForm() {
  static const TRecordForm<TEventActionCallPresetData> form{
      Field<&TEventActionCallPresetData::Presets>("Presets", fkBytes),
  };
  return form;
}

const TRecordForm<TEventActionActivateOutputRecord>& ActivateOutputRecordForm() {
  using R = TEventActionActivateOutputRecord;
  static const TRecordForm<R> form{
      Field<&R::DeviceName>("DeviceName", fkString),
      Field<&R::DeviceType>("ObjectType", fkInteger, soUnknown),
      Field<&R::Output>("Output", fkString),
  };
  return form;
}

const TRecordForm<TEventActionActivateOutputData>& ActivateOutputForm() {
  static const TRecordForm<TEventActionActivateOutputData> form{
      Field<&TEventActionActivateOutputData::Outputs>("Outputs", fkBytes),
  };
  return form;
}

const TRecordForm<TEventActionHTTPRequestItem>& HTTPRequestItemForm() {
  using R = TEventActionHTTPRequestItem;
  static const TRecordForm<R> form{
      Field<&R::HTTPMethod>("HTTPMethod", fkInteger, rqHTTPGet),
      Field<&R::Name>("Name", fkString),
      Field<&R::Description>("Description", fkString),
      Field<&R::URL>("URL", fkString),
      Field<&R::Username>("Username", fkString),
      Field<&R::Password>("Password", fkString),
      Field<&R::Data>("Data", fkString),
      Field<&R::ExtraHeaders>("ExtraHeaders", fkString),
  };
  return form;
}

const TRecordForm<TEventActionCreateTimerData>& CreateTimerForm() {
  static const TRecordForm<TEventActionCreateTimerData> form{
      Field<&TEventActionCreateTimerData::Timers>("Timers", fkString),
  };
  return form;
}

// SetDefaults, then every key optional; true unless something throws.
template <class R>
bool ReadWithDefaults(const TRecordForm<R>& form, R& record, const core::TBytes& data) {
  // Resetting first is what gives a key absent from Data its form default rather than the record's
  // earlier value.
  form.SetDefaults(record);
  return form.Deserialize(record, data);
}

// ---------------------------------------------------------------------------
// The older text form

// The number of entries of a legacy list: "CO" as a whole number (0 when not
// one). The list keeps that size whether or not the entries follow; a count
// beyond the announced-count ceiling is refused (the conversion then fails),
// so that a number from outside never sizes a list by itself.
template <class Entry>
std::size_t LegacyListCount(const TPackedItems& list) {
  std::int32_t announced = 0;
  // A list without a whole-number "CO" counts as empty.
  if (!list.Number("CO", announced)) announced = 0;
  // The announced number is checked against the list's own item count and the per-entry size
  // before it sizes any vector.
  const std::optional<std::int32_t> count =
      core::CheckAnnouncedCount(announced, list.Count(), core::AnnouncedEntryBytes<Entry>());
  if (!count) throw std::length_error("the list announces more entries than it may hold");
  return static_cast<std::size_t>(*count);
}

// The platform's conversion error for a text that must be an integer.
[[noreturn]] void RaiseNotAnInteger(const std::string& text) {
  throw std::invalid_argument("'" + text + "' is not a valid integer value");
}

std::int32_t StrToInt(const std::string& text) {
  std::int32_t value = 0;
  // An empty text also fails, so a missing "TP" in an output entry throws here and makes the whole
  // conversion answer false.
  if (!platform::TryTextToInt(text, value)) RaiseNotAnInteger(text);
  return value;
}

TListaAcaoAlarmePosicionarPTZReg ReadLegacyPresets(const std::string& text) {
  const TPackedItems list(text);
  TListaAcaoAlarmePosicionarPTZReg entries(LegacyListCount<TAcaoAlarmePosicionarPTZReg>(list));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string key = "REG" + std::to_string(i);
    // Reading stops at the first entry that is missing "REGi", has no whole-number "ID" or has an
    // empty "CAM"; the vector keeps the count's size, so with "CO" 3 and only "REG0" the last two
    // entries stay default.
    if (!list.Has(key)) break;
    const TPackedItems entry(list.Value(key));
    std::int32_t preset = 0;
    if (!entry.Number("ID", preset)) break;
    entries[i].Preset = preset;
    entries[i].Camera = entry.Value("CAM");
    // The entry that breaks on an empty camera has already received its preset and stays in the
    // result.
    if (entries[i].Camera.empty()) break;
  }
  return entries;
}

TListaAcaoAlarmeAcionarSaidaReg ReadLegacyOutputs(const std::string& text) {
  const TPackedItems list(text);
  TListaAcaoAlarmeAcionarSaidaReg entries(LegacyListCount<TAcaoAlarmeAcionarSaidaReg>(list));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string key = "REG" + std::to_string(i);
    if (!list.Has(key)) break;
    const TPackedItems entry(list.Value(key));
    const std::string camera = entry.Value("CAM");
    // An entry naming a camera is always a camera output; otherwise the name comes from "NO" and
    // the type from the legacy code in "TP".
    if (!camera.empty()) {
      entries[i].Nome = camera;
      entries[i].Tipo = soCamera;
    } else {
      entries[i].Nome = entry.Value("NO");
      entries[i].Tipo = LegacyObjectTypeToSystemObjectType(StrToInt(entry.Value("TP")));
    }
    entries[i].Saida = entry.Value("ID");
    // Here too the breaking entry and every later default entry stay in the returned list.
    if (entries[i].Nome.empty() || entries[i].Saida.empty()) break;
  }
  return entries;
}

// The weekly schedule block: seven Strings, Monday to Sunday, from the "AG" text.
core::TBytes ConvertLegacySchedule(const std::string& text) {
  // Each legacy key is written under its day's name, in this order.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kDays = {{
      {"SG", "Monday"},
      {"TE", "Tuesday"},
      {"QU", "Wednesday"},
      {"QT", "Thursday"},
      {"SX", "Friday"},
      {"SB", "Saturday"},
      {"DM", "Sunday"},
  }};
  const TPackedItems days(text);
  core::TCommParams params;
  for (const auto& [key, day] : kDays) params.CreateStringParam(day, days.Value(key));
  return params.Serialize();
}

std::string AlarmFilename(std::int32_t index) {
  char name[32];
  // "%.2d" pads to two digits: 1 gives "Alarm01.wav", 12 gives "Alarm12.wav", 123 gives
  // "Alarm123.wav", -1 gives "Alarm-01.wav"; each fits the 32-character buffer.
  std::snprintf(name, sizeof name, "Alarm%.2d.wav", index);
  return name;
}

// The conversion itself. Throws std::invalid_argument for an output entry
// whose object type is not a whole number; the caller turns that into false.
void ConvertLegacyActions(TEventActions& actions, const std::string& text) {
  const TPackedItems root(text);
  const TPackedItems em(root.Value("EM"));
  const TPackedItems im(root.Value("IM"));
  const TPackedItems sm(root.Value("SM"));
  const TPackedItems me(root.Value("ME"));
  const TPackedItems sc(root.Value("SC"));
  const TPackedItems pr(root.Value("PR"));
  const TPackedItems sa(root.Value("SA"));
  const TPackedItems hr(root.Value("HR"));
  const TPackedItems ti(root.Value("TI"));
  const TPackedItems ar(root.Value("AR"));

  // Reset first, and the action list is rebuilt from nothing, so nothing of an earlier content
  // survives the conversion.
  actions.SetDefaults();
  TEventActionRecordArray records;
  // A section counts only when "AT" is exactly "1"; any other text, or none, skips it.
  const auto active = [](const TPackedItems& section) { return section.Value("AT") == "1"; };
  const auto put = [&](TEventActionType type, const TPackedItems& section, const core::TBytes& data) {
    // Each action gets the schedule of its own section's "AG" text. Every type is put once here,
    // so each call appends.
    SetEventActionRecord(records, type, data, ConvertLegacySchedule(section.Value("AG")));
  };
  std::int32_t number = 0;

  if (active(em)) {
    TEventActionSendEmailData data;
    data.SetDefaults();
    data.EmailGroup = em.Value("DGR");
    data.MessageText = em.Value("DME");
    if (em.Value("ACIA") == "1") data.AttachCameraImage.AttachCameraImage = true;
    data.AttachCameraImage.Cameras = em.Value("ACIC");
    // The number is narrowed through int8 before the cast: 300 becomes 44 (300 - 256).
    if (em.Number("SMS", number)) data.SMSType = static_cast<TEventActionSendEmailSMSType>(static_cast<std::int8_t>(number));
    put(eaSendEmail, em, data.Serialize());
  }
  if (active(im)) {
    TEventActionShowObjectsData data;
    data.SetDefaults();
    data.Objects = im.Value("DCA");
    put(eaShowObjects, im, data.Serialize());
  }
  if (active(sm)) {
    TEventActionPlaySoundData data;
    data.SetDefaults();
    // Without "DID" the sound is Alarm01.wav; "DDR", when present, replaces the default play time
    // of 5.
    if (!sm.Number("DID", number)) number = 1;
    data.Filename = AlarmFilename(number);
    if (sm.Number("DDR", number)) data.PlayTime = number;
    put(eaPlaySound, sm, data.Serialize());
  }
  if (active(me)) {
    TEventActionSendMessageData data;
    data.SetDefaults();
    data.MessageText = me.Value("DME");
    put(eaSendMessage, me, data.Serialize());
  }
  if (active(sc)) {
    TEventActionRequestAcknowledgeData data;
    data.SetDefaults();
    if (sc.Value("DSO") == "1") data.Mandatory = true;
    put(eaRequestAck, sc, data.Serialize());
  }
  if (active(pr)) {
    TEventActionCallPresetRecordArray presets;
    for (const TAcaoAlarmePosicionarPTZReg& entry : ReadLegacyPresets(pr.Value("DPR"))) {
      // Every legacy entry is copied, including the default ones after a stop in
      // ReadLegacyPresets.
      presets.push_back({entry.Camera, entry.Preset});
    }
    TEventActionCallPresetData data;
    data.SetDefaults();
    data.SetPresets(presets);
    put(eaCallPreset, pr, data.Serialize());
  }
  if (active(sa)) {
    TEventActionActivateOutputRecordArray outputs;
    for (const TAcaoAlarmeAcionarSaidaReg& entry : ReadLegacyOutputs(sa.Value("DSA"))) {
      outputs.push_back({entry.Nome, entry.Tipo, entry.Saida});
    }
    TEventActionActivateOutputData data;
    data.SetDefaults();
    data.SetOutputs(outputs);
    put(eaActivateOutput, sa, data.Serialize());
  }
  if (active(hr)) {
    TEventActionHTTPRequestItem item;
    item.SetDefaults();
    // Narrowed through int8 like the SMS type above.
    if (hr.Number("DMT", number)) item.HTTPMethod = static_cast<TEventActionHTTPRequestMethod>(static_cast<std::int8_t>(number));
    item.URL = hr.Value("DUR");
    item.Username = hr.Value("DUS");
    item.Password = hr.Value("DPW");
    item.Data = hr.Value("DDT");
    put(eaHTTPRequest, hr, item.Serialize());
  }
  if (active(ti)) {
    TEventActionCreateTimerData data;
    data.SetDefaults();
    data.Timers = ti.Value("DTI");
    put(eaCreateTimer, ti, data.Serialize());
  }

  // The records keep the order of the checks above: EM, IM, SM, ME, SC, PR, SA, HR, TI.
  actions.SetActions(records);
  // The receivers are read even when no section is active.
  actions.Receivers.UserGroups = ar.Value("UGR");
  actions.Receivers.Users = ar.Value("USR");
}

}  // namespace

std::string_view EventActionTypeName(TEventActionType Value) {
  // Any value from 19 up has no name and answers an empty view.
  const auto index = static_cast<std::size_t>(static_cast<std::uint8_t>(Value));
  return index < kEventActionTypeNames.size() ? kEventActionTypeNames[index] : std::string_view();
}

TEventActionType EventActionTypeFromName(std::string_view Name) {
  if (Name.empty()) return eaNone;
  // An exact, case-sensitive match over the table; a name that differs only in case loads as
  // eaNone.
  for (std::size_t i = 1; i < kEventActionTypeNames.size(); ++i) {
    if (kEventActionTypeNames[i] == Name) return static_cast<TEventActionType>(i);
  }
  return eaNone;
}

TSystemObjectType LegacyObjectTypeToSystemObjectType(std::int32_t Code) {
  static constexpr std::array<TSystemObjectType, 11> kTypes = {
      soCamera,         soIODevice,    soSentrovaServer,  soScheduledEvent,    soGlobalEvent, soAnalyticsConfiguration,
      soLPREvent,       soFailoverMonitor, soLPRConfiguration, soLPRZone,       soLPRZoneGroup,
  };
  // The legacy code is an index into kTypes: 0 is a camera, 10 an LPR zone group; any negative
  // code or one from 11 up gives soUnknown.
  return Code >= 0 && Code < static_cast<std::int32_t>(kTypes.size()) ? kTypes[static_cast<std::size_t>(Code)]
                                                                       : soUnknown;
}

// ---------------------------------------------------------------------------
// Records and arrays

core::TBytes TEventActionRecord::Serialize() const { return ActionRecordForm().Serialize(*this); }
// Unlike the action data records, this reads without resetting to defaults first.
bool TEventActionRecord::Deserialize(const core::TBytes& Data) { return ActionRecordForm().Deserialize(*this, Data); }

int IndexOfEventActionType(const TEventActionRecordArray& Actions, TEventActionType Type) {
  for (std::size_t i = 0; i < Actions.size(); ++i) {
    // The first record of that type wins; -1 when none has it.
    if (Actions[i].ActionType == Type) return static_cast<int>(i);
  }
  return -1;
}

void SetEventActionRecord(TEventActionRecordArray& Actions, TEventActionType Type, const core::TBytes& ActionData,
                          const core::TBytes& Schedule) {
  const int index = IndexOfEventActionType(Actions, Type);
  // One record per type: an existing one is updated in place and keeps its position, otherwise the
  // record is appended at the end.
  if (index >= 0) {
    Actions[static_cast<std::size_t>(index)].ActionData = ActionData;
    Actions[static_cast<std::size_t>(index)].Schedule = Schedule;
  } else {
    Actions.push_back({Type, ActionData, Schedule});
  }
}

core::TBytes SerializeEventActionRecordArray(const TEventActionRecordArray& Records) { return SerializeItems(Records); }

bool DeserializeEventActionRecordArray(const core::TBytes& Data, TEventActionRecordArray& Records) {
  return DeserializeItems(Data, Records);
}

void TEventActions::SetDefaults() { EventActionsForm().SetDefaults(*this); }

void TEventActions::SaveParams(core::TCommParams& Params, std::string Prefix) const {
  EventActionsForm().Save(*this, Params, std::move(Prefix));
}

void TEventActions::ReadParams(core::TCommParams& Params, std::string Prefix) {
  // Reset first so that a key the block lacks reads as its default.
  SetDefaults();
  EventActionsForm().Load(*this, Params, std::move(Prefix));
}

core::TBytes TEventActions::Serialize() const { return EventActionsForm().Serialize(*this); }

bool TEventActions::Deserialize(const core::TBytes& Data) {
  SetDefaults();
  return EventActionsForm().Deserialize(*this, Data);
}

bool TEventActions::Deserialize(const core::TBytes& NewFormat, const std::string& OldFormat, bool DecompressOldFormat) {
  // Any non-empty new-format block is used, and OldFormat is then ignored, even when that read
  // fails.
  if (!NewFormat.empty()) return Deserialize(NewFormat);
  try {
    // The catch below covers any std::exception, from the decompression as well as from the
    // conversion.
    ConvertLegacyActions(*this, DecompressOldFormat ? core::DecompressText(OldFormat) : OldFormat);
    return true;
  } catch (const std::exception&) {
    // An older text with a value it cannot convert: a failed read, never an
    // exception out of a loader.
    return false;
  }
}

// Replaces the whole stored list at once; there is no per-record change.
void TEventActions::SetActions(const TEventActionRecordArray& Records) { Actions = SerializeEventActionRecordArray(Records); }

bool TEventActions::GetActions(TEventActionRecordArray& Records) const {
  // False at the first missing or unreadable item, with Records kept at the count's size (see
  // DeserializeItems).
  return DeserializeEventActionRecordArray(Actions, Records);
}

// ---------------------------------------------------------------------------
// Action data records

void TEventActionSendEmailData::SetDefaults() { SendEmailForm().SetDefaults(*this); }
core::TBytes TEventActionSendEmailData::Serialize() const { return SendEmailForm().Serialize(*this); }
bool TEventActionSendEmailData::Deserialize(const core::TBytes& Data) {
  return ReadWithDefaults(SendEmailForm(), *this, Data);
}

void TEventActionShowObjectsData::SetDefaults() { ShowObjectsForm().SetDefaults(*this); }
core::TBytes TEventActionShowObjectsData::Serialize() const { return ShowObjectsForm().Serialize(*this); }
bool TEventActionShowObjectsData::Deserialize(const core::TBytes& Data) {
  return ReadWithDefaults(ShowObjectsForm(), *this, Data);
}

void TEventActionShowPlaybackLoopData::SetDefaults() { ShowPlaybackLoopForm().SetDefaults(*this); }
core::TBytes TEventActionShowPlaybackLoopData::Serialize() const { return ShowPlaybackLoopForm().Serialize(*this); }
bool TEventActionShowPlaybackLoopData::Deserialize(const core::TBytes& Data) {
  return ReadWithDefaults(ShowPlaybackLoopForm(), *this, Data);
}

void TEventActionShowSnapshotsData::SetDefaults() { ShowSnapshotsForm().SetDefaults(*this); }
core::TBytes TEventActionShowSnapshotsData::Serialize() const { return ShowSnapshotsForm().Serialize(*this); }
bool TEventActionShowSnapshotsData::Deserialize(const core::TBytes& Data) {
  return ReadWithDefaults(ShowSnapshotsForm(), *this, Data);
}

void TEventActionPlaySoundData::SetDefaults() { PlaySoundForm().SetDefaults(*this); }
core::TBytes TEventActionPlaySoundData::Serialize() const { return PlaySoundForm().Serialize(*this); }
bool TEventActionPlaySoundData::Deserialize(const core::TBytes& Data) {
  // After the form read, an older "SoundIndex" key overrides Filename: a SoundIndex of 3 gives
  // "Alarm03.wav". Data is parsed a second time for this.
  if (!ReadWithDefaults(PlaySoundForm(), *this, Data)) return false;
  try {
    core::TCommParams params;
    params.Deserialize(Data);
    if (params.ParamExists("SoundIndex")) Filename = AlarmFilename(params.ReadIntegerParam("SoundIndex", true, 1));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TEventActionSendMessageData::SetDefaults() { SendMessageForm().SetDefaults(*this); }
core::TBytes TEventActionSendMessageData::Serialize() const { return SendMessageForm().Serialize(*this); }
bool TEventActionSendMessageData::Deserialize(const core::TBytes& Data) {
  return ReadWithDefaults(SendMessageForm(), *this, Data);
}

void TEventActionRequestAcknowledgeData::SetDefaults() { RequestAcknowledgeForm().SetDefaults(*this); }
core::TBytes TEventActionRequestAcknowledgeData::Serialize() const { return RequestAcknowledgeForm().Serialize(*this); }
bool TEventActionRequestAcknowledgeData::Deserialize(const core::TBytes& Data) {
  return ReadWithDefaults(RequestAcknowledgeForm(), *this, Data);
}

core::TBytes TEventActionCallPresetRecord::Serialize() const { return CallPresetRecordForm().Serialize(*this); }
bool TEventActionCallPresetRecord::Deserialize(const core::TBytes& Data) {
  return ReadWithDefaults(CallPresetRecordForm(), *this, Data);
}

void TEventActionCallPresetData::SetDefaults() { CallPresetForm().SetDefaults(*this); }
core::TBytes TEventActionCallPresetData::Serialize() const { return CallPresetForm().Serialize(*this); }
bool TEventActionCallPresetData::Deserialize(const core::TBytes& Data) {
  return ReadWithDefaults(CallPresetForm(), *this, Data);
}
void TEventActionCallPresetData::SetPresets(const TEventActionCallPresetRecordArray& Records) {
  // The whole preset list is stored as one Count/Item block, replacing the previous one.
  Presets = SerializeItems(Records);
}
bool TEventActionCallPresetData::GetPresets(TEventActionCallPresetRecordArray& Records) const {
  // Stops with false at the first bad item, as DeserializeItems does.
  return DeserializeItems(Presets, Records);
}

core::TBytes TEventActionActivateOutputRecord::Serialize() const { return ActivateOutputRecordForm().Serialize(*this); }
bool TEventActionActivateOutputRecord::Deserialize(const core::TBytes& Data) {
  return ReadWithDefaults(ActivateOutputRecordForm(), *this, Data);
}

void TEventActionActivateOutputData::SetDefaults() { ActivateOutputForm().SetDefaults(*this); }
core::TBytes TEventActionActivateOutputData::Serialize() const { return ActivateOutputForm().Serialize(*this); }
bool TEventActionActivateOutputData::Deserialize(const core::TBytes& Data) {
  return ReadWithDefaults(ActivateOutputForm(), *this, Data);
}
void TEventActionActivateOutputData::SetOutputs(const TEventActionActivateOutputRecordArray& Records) {
  // Replaces the whole output list, as SetPresets does.
  Outputs = SerializeItems(Records);
}
bool TEventActionActivateOutputData::GetOutputs(TEventActionActivateOutputRecordArray& Records) const {
  return DeserializeItems(Outputs, Records);
}

void TEventActionHTTPRequestItem::SetDefaults() { HTTPRequestItemForm().SetDefaults(*this); }
core::TBytes TEventActionHTTPRequestItem::Serialize() const { return HTTPRequestItemForm().Serialize(*this); }
bool TEventActionHTTPRequestItem::Deserialize(const core::TBytes& Data) {
  return ReadWithDefaults(HTTPRequestItemForm(), *this, Data);
}

void TEventActionCreateTimerData::SetDefaults() { CreateTimerForm().SetDefaults(*this); }
core::TBytes TEventActionCreateTimerData::Serialize() const { return CreateTimerForm().Serialize(*this); }
bool TEventActionCreateTimerData::Deserialize(const core::TBytes& Data) {
  return ReadWithDefaults(CreateTimerForm(), *this, Data);
}

}  // namespace sentrova::model
