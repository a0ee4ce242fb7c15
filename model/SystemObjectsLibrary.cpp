/*
 * Implements the system-object record, its lists and the commands that carry them.
 * TSystemObjectData's block goes through a static field table, and lists sort by the kind's name
 * joined with the identifier's text. TSystemObjectDataList keeps a side index of its camera-group
 * items; each insertion is checked against the index first and recorded in it afterwards, so the
 * items and the index stay in step. The commands write scalar keys and then lists as blocks, some
 * of them compressed. Loads check the required keys in a fixed order and turn exceptions into
 * false, and kind arrays are sized from the "CO" count within the announced-count ceiling.
 */
#include "model/SystemObjectsLibrary.h"

#include <array>
#include <exception>

#include "core/ListsLibrary.h"
#include "core/LocaleText.h"
#include "core/UntrustedCount.h"
#include "model/ParamsHelpers.h"
#include "model/RecordForm.h"

namespace sentrova::model {

namespace {

// One name per enumeration ordinal, in enumeration order, with an empty name at index 0 for
// soUnknown. A new kind needs its name appended at the matching position and the array size
// raised.
constexpr std::array<std::string_view, 28> kSystemObjectTypeNames = {
    "",
    "CAMERA",
    "AUDIO_OUTPUT_DEVICE_GROUP",
    "IO_DEVICE",
    "ALERT_CONTACT",
    "ALERT_GROUP",
    "USER",
    "USER_GROUP",
    "SCREEN_STYLE",
    "MAP",
    "GLOBAL_EVENT",
    "SCHEDULED_EVENT",
    "ANALYTICS_CONFIGURATION",
    "LPR_CONFIGURATION",
    "LPR_LIST",
    "USER_SCREEN_VIEW",
    "PUBLIC_SCREEN_VIEW",
    "LPR_EVENT",
    "LPR_PLATE",
    "WEBPAGE",
    "FAILOVER_MONITOR",
    "LPR_PLATE_CATEGORY_GROUP",
    "CAMERA_GROUP",
    "OPERATIONAL_MAP",
    "SERVER",
    "LPR_ZONE",
    "LPR_ZONE_GROUP",
    "OPERATIONAL_MAP_CUSTOM_OBJECT",
};

// Read order differs from write order: the identifier first, the group last.
const TRecordForm<TSystemObjectData>& SystemObjectDataForm() {
  // Built on the first call and reused. Writing follows the listed order, and kRequired marks the
  // keys whose absence makes Deserialize fail, which leaves both identifiers optional.
  static const TRecordForm<TSystemObjectData> form{
      Field<&TSystemObjectData::ObjectType>("ObjectType", fkInteger, kRequired).ReadAfter("ObjectDUID"),
      Field<&TSystemObjectData::ObjectDUID>("ObjectDUID", fkDUIDBytes),
      Field<&TSystemObjectData::ObjectName>("ObjectName", fkString, kRequired),
      Field<&TSystemObjectData::ObjectDescription>("ObjectDescription", fkString, kRequired),
      Field<&TSystemObjectData::ObjectGroup>("ObjectGroup", fkDUIDBytes).ReadAfter("ObjectData"),
      Field<&TSystemObjectData::ObjectData>("ObjectData", fkBytes, kRequired),
  };
  return form;
}

// Default-constructed until InitializeSystemObjectsLibrary assigns them. They live at namespace
// scope, so the references the accessors return stay valid for the program's life.
core::TDUID wellKnownDUID1;
core::TDUID wellKnownDUID2;

// The kinds as Integer "REC<i>" after a "CO" written by the caller. Reading
// sizes the array to "CO" within the announced-count ceiling; the kinds after
// the first one missing stay soUnknown (false).
void SaveTypeArray(const TSystemObjectTypeArray& items, core::TCommParams& params) {
  // Writes keys "REC0", "REC1" and so on. {soCamera, soUser} gives REC0 = 1 and REC1 = 6. The
  // caller must write "CO" with the same size, or the reader sizes the array differently.
  for (std::size_t i = 0; i < items.size(); ++i) {
    params.CreateIntegerParam("REC" + std::to_string(i), static_cast<std::int32_t>(items[i]));
  }
}

bool LoadTypeArray(TSystemObjectTypeArray& items, core::TCommParams& params) {
  std::int32_t count = 0;
  // Cleared first, so a rejected count leaves an empty array rather than the kinds from an earlier
  // load.
  items.clear();
  if (!core::ReadAnnouncedCount(params, "CO", core::AnnouncedEntryBytes<TSystemObjectType>(), count)) return false;
  // Prefilled with soUnknown. If "CO" is 3 and "REC1" is missing, REC0 is read, the loop stops at
  // REC1 and the result is {kind, soUnknown, soUnknown} with an answer of false.
  items.resize(static_cast<std::size_t>(count), soUnknown);
  for (std::int32_t i = 0; i < count; ++i) {
    if (!ReadRequiredOrdinal(params, "REC" + std::to_string(i), items[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}

}  // namespace

std::string_view SystemObjectTypeName(TSystemObjectType Value) {
  // Casting through uint8_t turns a negative ordinal into 128 to 255, which lies past the 28
  // entries, so such a value yields an empty view.
  const auto index = static_cast<std::size_t>(static_cast<std::uint8_t>(Value));
  return index < kSystemObjectTypeNames.size() ? kSystemObjectTypeNames[index] : std::string_view();
}

core::TBytes TSystemObjectData::Serialize() const { return SystemObjectDataForm().Serialize(*this); }

bool TSystemObjectData::Deserialize(const core::TBytes& Data) { return SystemObjectDataForm().Deserialize(*this, Data); }

std::string TSystemObjectData::GetSortingIdent() const { return GetSortingIdent(ObjectType, ObjectDUID, ObjectName); }

std::string TSystemObjectData::GetSortingIdent(TSystemObjectType ObjectType, const core::TDUID& ObjectDUID,
                                               std::string_view ObjectName) {
  // soCamera gives "CAMERA" followed by the identifier's text. Only an empty identifier adds the
  // name, so objects without identifiers still order by name within their kind.
  std::string ident(SystemObjectTypeName(ObjectType));
  ident += ObjectDUID.ToString();
  if (ObjectDUID.IsEmpty()) ident += ObjectName;
  return ident;
}

// ---------------------------------------------------------------------------
// Group index and object list

void TSystemObjectGroupDataDictionary::Add(const core::TDUID& Key, const TSystemObjectGroupData& Value) {
  // emplace never overwrites an existing entry, so on a duplicate the stored record stays
  // untouched and the error is raised.
  if (!FItems.emplace(Key, Value).second) core::detail::RaiseDuplicateKeyError();
}

bool TSystemObjectGroupDataDictionary::Remove(const core::TDUID& Key) { return FItems.erase(Key) != 0; }

bool TSystemObjectGroupDataDictionary::TryGetValue(const core::TDUID& Key, TSystemObjectGroupData& Value) const {
  const auto found = FItems.find(Key);
  if (found == FItems.end()) return false;
  Value = found->second;
  return true;
}

void TSystemObjectDataList::CheckGroup(const TSystemObjectData& Item) const {
  // Checked before the item goes in, so a refused camera group leaves neither
  // an orphan item in the list nor a stale index entry.
  if (Item.ObjectType == soCameraGroup && FGroups.ContainsKey(Item.ObjectDUID)) core::detail::RaiseDuplicateKeyError();
}

// Runs only after the base insertion has succeeded, so an exception from the list leaves no index
// entry behind. CheckGroup has already ruled out a duplicate key here.
void TSystemObjectDataList::IndexGroup(const TSystemObjectData& Item) {
  if (Item.ObjectType == soCameraGroup) {
    FGroups.Add(Item.ObjectDUID, TSystemObjectGroupData::Create(Item.ObjectDUID, Item.ObjectName, Item.ObjectGroup));
  }
}

int TSystemObjectDataList::Add(const TSystemObjectData& Item) {
  CheckGroup(Item);
  // In sorted mode the returned index is the sorted position, not the last one.
  const int index = TSerializableSimpleDataList::Add(Item);
  IndexGroup(Item);
  return index;
}

int TSystemObjectDataList::Add(TSystemObjectType ObjectType, const core::TDUID& ObjectDUID, const std::string& ObjectName,
                               const std::string& ObjectDescription, const core::TDUID& ObjectGroup,
                               const core::TBytes& ObjectData) {
  // The brace order must follow the struct's declaration order, or arguments land in the wrong
  // fields.
  return Add(TSystemObjectData{ObjectType, ObjectDUID, ObjectName, ObjectDescription, ObjectGroup, ObjectData});
}

void TSystemObjectDataList::Insert(int Index, const TSystemObjectData& Item) {
  CheckGroup(Item);
  TSerializableSimpleDataList::Insert(Index, Item);
  IndexGroup(Item);
}

void TSystemObjectDataList::Clear() {
  // Both are cleared together, so no index entry outlives its item.
  TSerializableSimpleDataList::Clear();
  FGroups.Clear();
}

void TSystemObjectDataList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) return;
  // The reference is used only before the base Delete, since removing the item leaves it dangling.
  const TSystemObjectData& item = Data(Index);
  if (item.ObjectType == soCameraGroup) FGroups.Remove(item.ObjectDUID);
  TSerializableSimpleDataList::Delete(Index);
}

void TSystemObjectDataList::Assign(const core::TSimpleDataList<TSystemObjectData>* List) {
  // A null List leaves the list empty. Each copy goes through Add, so camera groups are checked
  // and indexed as they arrive.
  Clear();
  if (List == nullptr) return;
  const bool sorted = Sorted();
  // With sorting off, each Add appends in List's order; restoring the flag sorts once at the end
  // instead of on every insertion.
  SetSorted(false);
  for (int i = 0; i < List->Count(); ++i) Add(List->GetItem(i));
  SetSorted(sorted);
}

int TSystemObjectDataList::CompareItems(const TSystemObjectData& a, const TSystemObjectData& b) const {
  return core::CompareTextLocale(a.GetSortingIdent(), b.GetSortingIdent());
}

const core::TDUID& SystemObjectsWellKnownDUID1() { return wellKnownDUID1; }
const core::TDUID& SystemObjectsWellKnownDUID2() { return wellKnownDUID2; }

void InitializeSystemObjectsLibrary() {
  // Parsed from fixed text. This must run at start-up, before anything reads the two accessors.
  wellKnownDUID1 = core::TDUID::CreateNew("0B13C700-0000-0000-0000-F17735000001");
  wellKnownDUID2 = core::TDUID::CreateNew("0B13C700-0000-0000-0000-F17735000000");
}

// ---------------------------------------------------------------------------
// Commands

bool TCommCommandGetSystemObjects::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateIntegerParam("DTA", static_cast<std::int32_t>(DataType));
    // "CO" precedes the "REC<i>" keys because SaveTypeArray does not write the count itself.
    Params.CreateIntegerParam("CO", static_cast<std::int32_t>(Objects.size()));
    SaveDUIDParam(Params, "RID", RequestID);
    Params.CreateIntegerParam("QRT", static_cast<std::int32_t>(QueryType));
    SaveTypeArray(Objects, Params);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandGetSystemObjects::LoadParams(core::TCommParams& Params) {
  try {
    // "DTA" and "QRT" are checked first. A later failure leaves the fields already read with their
    // new values.
    if (!ReadRequiredOrdinal(Params, "DTA", DataType)) return false;
    if (!ReadRequiredOrdinal(Params, "QRT", QueryType)) return false;
    // An absent "RID" does not fail the load.
    RequestID = ReadOptionalDUIDParam(Params, "RID");
    return LoadTypeArray(Objects, Params);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSystemObjects::SaveParams(core::TCommParams& Params) {
  SaveDUIDParam(Params, "RequestID", RequestID);
  // Dereferences the list the constructor allocates. The block is compressed here and decompressed
  // by LoadParams with the matching helper.
  SaveCompressedParam(Params, "Objects", Objects->Serialize());
  return true;
}

bool TCommCommandSystemObjects::LoadParams(core::TCommParams& Params) {
  try {
    // The identifier must be exactly 16 bytes before the list is read. The list's own Deserialize
    // decides the final answer.
    if (!ReadExactDUIDParam(Params, "RequestID", RequestID)) return false;
    return Objects->Deserialize(ReadCompressedParam(Params, "Objects"));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandGetSystemObject::SaveParams(core::TCommParams& Params) {
  SaveDUIDParam(Params, "RequestID", RequestID);
  Params.CreateIntegerParam("QueryType", static_cast<std::int32_t>(QueryType));
  Params.CreateIntegerParam("ObjectType", static_cast<std::int32_t>(ObjectType));
  // Unlike the object-data commands, this list travels uncompressed, and LoadParams reads it with
  // a plain bytes read.
  Params.CreateBytesParam("Objects", Objects->Serialize());
  return true;
}

bool TCommCommandGetSystemObject::LoadParams(core::TCommParams& Params) {
  try {
    if (!ReadRequiredOrdinal(Params, "QueryType", QueryType)) return false;
    if (!ReadRequiredOrdinal(Params, "ObjectType", ObjectType)) return false;
    if (!ReadExactDUIDParam(Params, "RequestID", RequestID)) return false;
    return Objects->Deserialize(Params.ReadBytesParam("Objects", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSystemObject::SaveParams(core::TCommParams& Params) {
  SaveDUIDParam(Params, "RequestID", RequestID);
  SaveCompressedParam(Params, "Objects", Objects->Serialize());
  // The registration result is written last, and its answer becomes the command's answer.
  return SaveRegistrationResult(Params);
}

bool TCommCommandSystemObject::LoadParams(core::TCommParams& Params) {
  try {
    if (!LoadRegistrationResult(Params)) return false;
    if (!ReadExactDUIDParam(Params, "RequestID", RequestID)) return false;
    return Objects->Deserialize(ReadCompressedParam(Params, "Objects"));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSystemObjectRegistrationResult::SaveParams(core::TCommParams& Params) {
  SaveDUIDParam(Params, "RequestID", RequestID);
  Params.CreateStringParam("ObjectName", ObjectName);
  return SaveRegistrationResult(Params);
}

bool TCommCommandSystemObjectRegistrationResult::LoadParams(core::TCommParams& Params) {
  try {
    // The type is checked first so that a missing name fails the load instead of falling back to
    // the default empty string.
    if (Params.ParamType("ObjectName") != core::ptString) return false;
    ObjectName = Params.ReadStringParam("ObjectName", false, "");
    if (!LoadRegistrationResult(Params)) return false;
    // Whether the bytes form a valid identifier is the command's answer.
    return RequestID.FromBytes(Params.ReadBytesParam("RequestID", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSystemObjectGroups::SaveParams(core::TCommParams& Params) {
  Params.CreateIntegerParam("GroupType", static_cast<std::int32_t>(GroupType));
  SaveCompressedParam(Params, "Groups", Groups->Serialize());
  return true;
}

bool TCommCommandSystemObjectGroups::LoadParams(core::TCommParams& Params) {
  try {
    if (!ReadRequiredOrdinal(Params, "GroupType", GroupType)) return false;
    // The group list is compressed both ways, like the object lists.
    return Groups->Deserialize(ReadCompressedParam(Params, "Groups"));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSystemObjectGroup::SaveParams(core::TCommParams& Params) {
  // The group record goes in as its own block (field names, identifiers as text).
  Params.CreateBytesParam("Data", Data.Serialize());
  return SaveRegistrationResult(Params);
}

bool TCommCommandSystemObjectGroup::LoadParams(core::TCommParams& Params) {
  try {
    if (!LoadRegistrationResult(Params)) return false;
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSystemObjectGroupOK::SaveParams(core::TCommParams& Params) {
  Params.CreateIntegerParam("GroupType", static_cast<std::int32_t>(GroupType));
  return SaveRegistrationResult(Params);
}

bool TCommCommandSystemObjectGroupOK::LoadParams(core::TCommParams& Params) {
  try {
    // "GroupType" is read before the registration result; the result decides the answer.
    if (!ReadRequiredOrdinal(Params, "GroupType", GroupType)) return false;
    return LoadRegistrationResult(Params);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSetSystemObjectUpdateMonitor::SaveParams(core::TCommParams& Params) {
  try {
    // Same "CO" plus "REC<i>" layout as TCommCommandGetSystemObjects, so LoadTypeArray reads both.
    Params.CreateIntegerParam("CO", static_cast<std::int32_t>(Items.size()));
    SaveTypeArray(Items, Params);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSetSystemObjectUpdateMonitor::LoadParams(core::TCommParams& Params) {
  try {
    return LoadTypeArray(Items, Params);
  } catch (const std::exception&) {
    return false;
  }
}

// Registers the sixteen commands in a fixed order.
void RegisterSystemObjectsCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandGetSystemObjects>());
  RegisterCommCommand(CommandClassOf<TCommCommandSystemObjects>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetSystemObject>());
  RegisterCommCommand(CommandClassOf<TCommCommandSystemObject>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetSystemObjects>());
  RegisterCommCommand(CommandClassOf<TCommCommandDelSystemObjects>());
  RegisterCommCommand(CommandClassOf<TCommCommandSystemObjectRegistrationResult>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetSystemObjectGroups>());
  RegisterCommCommand(CommandClassOf<TCommCommandSystemObjectGroups>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetSystemObjectGroup>());
  RegisterCommCommand(CommandClassOf<TCommCommandSystemObjectGroup>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetSystemObjectGroups>());
  RegisterCommCommand(CommandClassOf<TCommCommandDelSystemObjectGroup>());
  RegisterCommCommand(CommandClassOf<TCommCommandSystemObjectGroupOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetSystemObjectUpdateMonitor>());
  RegisterCommCommand(CommandClassOf<TCommCommandSystemObjectUpdateNotification>());
}

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetSystemObjects)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSystemObjects)
TCommCommandSystemObjects::TCommCommandSystemObjects() : Objects(std::make_unique<TSystemObjectDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetSystemObjects)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelSystemObjects)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetSystemObject)
TCommCommandGetSystemObject::TCommCommandGetSystemObject() : Objects(std::make_unique<TSystemObjectIDList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSystemObject)
TCommCommandSystemObject::TCommCommandSystemObject() : Objects(std::make_unique<TSystemObjectDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSystemObjectRegistrationResult)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetSystemObjectGroups)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSystemObjectGroups)
TCommCommandSystemObjectGroups::TCommCommandSystemObjectGroups() : Groups(std::make_unique<TSystemObjectGroupDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetSystemObjectGroups)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetSystemObjectGroup)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSystemObjectGroup)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelSystemObjectGroup)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSystemObjectGroupOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetSystemObjectUpdateMonitor)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSystemObjectUpdateNotification)
}  // namespace sentrova::model

// The block forms of this unit's records, instantiated once here rather than
// in every unit that includes the header.
namespace sentrova::model {
SENTROVA_RECORD_BLOCK_FORMS(TSystemObjectGroupData)
SENTROVA_RECORD_BLOCK_FORMS(TSystemObjectID)
}  // namespace sentrova::model

// The lists declared in the header.
SENTROVA_LIST_INSTANCE(sentrova::model::TSystemObjectData);
SENTROVA_LIST_INSTANCE(sentrova::model::TSystemObjectGroupData);
SENTROVA_LIST_INSTANCE(sentrova::model::TSystemObjectID);
