#pragma once
// System objects: every configurable thing of a surveillance server (camera,
// IO device, user, map, plate list ...) seen as a typed, identified, named
// entry that clients list, pick, group and watch without knowing the object's
// own record. Holds the object kinds with their wire names, the common object
// record, object groups, the object lists and the commands that query,
// register, group and watch objects.
//
// Blocks: TSystemObjectData writes its own keys (identifiers as 16 bytes, the
// kind as its ordinal); the group and ID records are plain described records
// (record serialiser: field names, identifiers as their 36-character text).
//
// Plain values and lists: one thread at a time per object. The two well-known
// identifiers are set by the start-up routine and read-only afterwards.

#include <boost/describe/enum.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/RecordSerialization.h"
#include "core/SerializableLists.h"
#include "model/RegistrationLibrary.h"

namespace sentrova::model {

// One byte on the wire (the ordinal); each kind also has an upper-case name.
enum TSystemObjectType : std::int8_t {
  soUnknown,
  soCamera,
  soAudioOutputDeviceGroup,
  soIODevice,
  soAlertContact,
  soAlertGroup,
  soUser,
  soUserGroup,
  soScreenStyle,
  soMap,
  soGlobalEvent,
  soScheduledEvent,
  soAnalyticsConfiguration,
  soLPRConfiguration,
  soLPRList,
  soUserScreenView,
  soPublicScreenView,
  soLPREvent,
  soLPRPlate,
  soWebPage,
  soFailoverMonitor,
  soLPRPlateCategoryGroup,
  soCameraGroup,
  soOperationalMap,
  soSentrovaServer,
  soLPRZone,
  soLPRZoneGroup,
  soOperationalMapCustomObj,
};
BOOST_DESCRIBE_ENUM(TSystemObjectType, soUnknown, soCamera, soAudioOutputDeviceGroup, soIODevice, soAlertContact,
                    soAlertGroup, soUser, soUserGroup, soScreenStyle, soMap, soGlobalEvent, soScheduledEvent,
                    soAnalyticsConfiguration, soLPRConfiguration, soLPRList, soUserScreenView, soPublicScreenView,
                    soLPREvent, soLPRPlate, soWebPage, soFailoverMonitor, soLPRPlateCategoryGroup, soCameraGroup,
                    soOperationalMap, soSentrovaServer, soLPRZone, soLPRZoneGroup, soOperationalMapCustomObj)

using TSystemObjectTypeArray = std::vector<TSystemObjectType>;

// The kind's name: "CAMERA", "IO_DEVICE", "SERVER" ...; empty for soUnknown and
// for a value outside the enumeration.
std::string_view SystemObjectTypeName(TSystemObjectType Value);

enum TSystemObjectQueryType : std::int8_t { sqRegistration, sqUser };
BOOST_DESCRIBE_ENUM(TSystemObjectQueryType, sqRegistration, sqUser)

enum TSystemObjectRegistrationGetSystemObjectsDataType : std::int8_t { odNoData, odData, odExtendedColumns };
BOOST_DESCRIBE_ENUM(TSystemObjectRegistrationGetSystemObjectsDataType, odNoData, odData, odExtendedColumns)

enum TSystemObjectUpdateType : std::int8_t { souNone, souAdded, souModified, souDeleted };
BOOST_DESCRIBE_ENUM(TSystemObjectUpdateType, souNone, souAdded, souModified, souDeleted)

// One object. Block: Integer "ObjectType", Bytes "ObjectDUID" (16), String
// "ObjectName", String "ObjectDescription", Bytes "ObjectGroup" (16), Bytes
// "ObjectData".
struct TSystemObjectData {
  TSystemObjectType ObjectType = soUnknown;
  core::TDUID ObjectDUID;
  std::string ObjectName;
  std::string ObjectDescription;
  core::TDUID ObjectGroup;  // the group the object belongs to
  core::TBytes ObjectData;  // data attached to the object

  core::TBytes Serialize() const;
  // Reads "ObjectDUID" (optional), then "ObjectType", "ObjectName",
  // "ObjectDescription", "ObjectData" (all required), then "ObjectGroup"
  // (optional). False at the first required key missing; the fields read up to
  // then keep their new values.
  bool Deserialize(const core::TBytes& Data);

  // The kind's name followed by the identifier's text; for an object without
  // identifier, the kind's name, the empty identifier's text and the name.
  std::string GetSortingIdent() const;
  static std::string GetSortingIdent(TSystemObjectType ObjectType, const core::TDUID& ObjectDUID,
                                     std::string_view ObjectName);
};
BOOST_DESCRIBE_STRUCT(TSystemObjectData, (),
                      (ObjectType, ObjectDUID, ObjectName, ObjectDescription, ObjectGroup, ObjectData))

struct TSystemObjectGroupData {
  core::TDUID DUID;
  std::string Name;
  core::TDUID Parent;  // the enclosing group

  static TSystemObjectGroupData Create(const core::TDUID& DUID, std::string Name, const core::TDUID& Parent) {
    return {DUID, std::move(Name), Parent};
  }
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TSystemObjectGroupData, (), (DUID, Name, Parent))

struct TSystemObjectID {
  core::TDUID ObjectDUID;
  std::string ObjectName;

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TSystemObjectID, (), (ObjectDUID, ObjectName))

// Group records by identifier, each identifier once.
class TSystemObjectGroupDataDictionary {
public:
  // EListError "Duplicates not allowed" when the identifier is there already.
  void Add(const core::TDUID& Key, const TSystemObjectGroupData& Value);
  bool Remove(const core::TDUID& Key);
  bool ContainsKey(const core::TDUID& Key) const { return FItems.count(Key) != 0; }
  bool TryGetValue(const core::TDUID& Key, TSystemObjectGroupData& Value) const;
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }

private:
  std::map<core::TDUID, TSystemObjectGroupData> FItems;
};

// Objects, stored through TSystemObjectData's own block. Beside the items it
// keeps an index of its camera groups (soCameraGroup items): identifier to
// {identifier, name, group as parent}. Sorted mode orders by the sorting
// identifier, ignoring case.
class TSystemObjectDataList : public core::TSerializableSimpleDataList<TSystemObjectData> {
public:
  TSystemObjectDataList() = default;
  explicit TSystemObjectDataList(core::TSimpleDataListOptions Options) : TSerializableSimpleDataList(Options) {}
  ~TSystemObjectDataList() override { FGroups.Clear(); }

  // Appends (or inserts at its sorted place); a camera group also goes into
  // the index. A camera group whose identifier is indexed already raises
  // EListError "Duplicates not allowed" and leaves the list as it was.
  int Add(const TSystemObjectData& Item) override;
  int Add(TSystemObjectType ObjectType, const core::TDUID& ObjectDUID, const std::string& ObjectName,
          const std::string& ObjectDescription, const core::TDUID& ObjectGroup, const core::TBytes& ObjectData);
  void Insert(int Index, const TSystemObjectData& Item) override;
  void Clear() override;
  // Removes a camera group's index entry, then the item; an index outside the
  // list does nothing.
  void Delete(int Index) override;
  // Clears, then adds a copy of every item of List in its order (sorted mode
  // off meanwhile, then restored, which sorts again).
  void Assign(const core::TSimpleDataList<TSystemObjectData>* List) override;

  const TSystemObjectGroupDataDictionary& Groups() const { return FGroups; }

  core::TBytes SerializeItem(const TSystemObjectData& Item) override { return Item.Serialize(); }
  bool DeserializeItem(TSystemObjectData& Item, const core::TBytes& Data) override { return Item.Deserialize(Data); }

protected:
  int CompareItems(const TSystemObjectData& a, const TSystemObjectData& b) const override;

private:
  void CheckGroup(const TSystemObjectData& Item) const;
  void IndexGroup(const TSystemObjectData& Item);

  TSystemObjectGroupDataDictionary FGroups;
};

class TSystemObjectGroupDataList : public core::TSerializableSimpleDataList<TSystemObjectGroupData> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

class TSystemObjectIDList : public core::TSerializableSimpleDataList<TSystemObjectID> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// The two identifiers the start-up routine sets up (all zero before it runs).
const core::TDUID& SystemObjectsWellKnownDUID1();
const core::TDUID& SystemObjectsWellKnownDUID2();
// The start-up routine: parses both identifiers.
void InitializeSystemObjectsLibrary();

// ---------------------------------------------------------------------------
// Commands

// "DTA" (Integer DataType), "CO" (count of Objects), "RID" (16 bytes), "QRT"
// (Integer QueryType), then Integer "REC<i>" per kind. Reading: "DTA" and "QRT"
// required, "RID" and "CO" optional, each "REC<i>" required. Objects takes
// "CO" entries within the announced-count ceiling (core/UntrustedCount.h; a
// count beyond it sizes nothing); after the first kind missing the rest stay
// soUnknown and the read answers false.
class TCommCommandGetSystemObjects : public core::TCommCommand {
public:
  core::TDUID RequestID;
  TSystemObjectTypeArray Objects;  // the kinds wanted
  TSystemObjectQueryType QueryType = sqRegistration;
  TSystemObjectRegistrationGetSystemObjectsDataType DataType = odNoData;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandGetSystemObjects, (core::TCommCommand), ())
};

// "RequestID" (16 bytes), "Objects" (the list block, compressed). Reading:
// "RequestID" required and exactly 16 bytes; "Objects" optional.
class TCommCommandSystemObjects : public core::TCommCommand {
public:
  TCommCommandSystemObjects();
  core::TDUID RequestID;
  std::unique_ptr<TSystemObjectDataList> Objects;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSystemObjects, (core::TCommCommand), ())
};

class TCommCommandSetSystemObjects : public TCommCommandSystemObjects {
public:
  SENTROVA_COMM_COMMAND(TCommCommandSetSystemObjects, (TCommCommandSystemObjects), ())
};

class TCommCommandDelSystemObjects : public TCommCommandSystemObjects {
public:
  SENTROVA_COMM_COMMAND(TCommCommandDelSystemObjects, (TCommCommandSystemObjects), ())
};

// "RequestID" (16 bytes), Integer "QueryType", Integer "ObjectType", "Objects"
// (the list block, not compressed). Reading: "QueryType", "ObjectType",
// "RequestID" (exactly 16 bytes) required; "Objects" optional.
class TCommCommandGetSystemObject : public core::TCommCommand {
public:
  TCommCommandGetSystemObject();
  core::TDUID RequestID;
  TSystemObjectQueryType QueryType = sqRegistration;
  TSystemObjectType ObjectType = soUnknown;
  std::unique_ptr<TSystemObjectIDList> Objects;  // the objects wanted

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandGetSystemObject, (core::TCommCommand), ())
};

// "RequestID", "Objects" (compressed), Integer "RegistrationError". Reading:
// "RegistrationError" first, then "RequestID" (exactly 16 bytes), then
// "Objects" (optional).
class TCommCommandSystemObject : public TCommCommandRegistrationResult {
public:
  TCommCommandSystemObject();
  core::TDUID RequestID;
  std::unique_ptr<TSystemObjectDataList> Objects;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSystemObject, (TCommCommandRegistrationResult), ())
};

// "RequestID", String "ObjectName", Integer "RegistrationError". Reading:
// "ObjectName" (required), then "RegistrationError", then "RequestID", whose
// being 16 bytes long is the answer.
class TCommCommandSystemObjectRegistrationResult : public TCommCommandRegistrationResult {
public:
  core::TDUID RequestID;
  std::string ObjectName;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSystemObjectRegistrationResult, (TCommCommandRegistrationResult), ())
};

class TCommCommandGetSystemObjectGroups : public core::TCommCommand {
public:
  TSystemObjectType GroupType = soUnknown;
  SENTROVA_COMM_COMMAND(TCommCommandGetSystemObjectGroups, (core::TCommCommand), (GroupType))
};

// Integer "GroupType", "Groups" (the list block, compressed). Reading:
// "GroupType" required, "Groups" optional.
class TCommCommandSystemObjectGroups : public core::TCommCommand {
public:
  TCommCommandSystemObjectGroups();
  TSystemObjectType GroupType = soUnknown;
  std::unique_ptr<TSystemObjectGroupDataList> Groups;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSystemObjectGroups, (core::TCommCommand), ())
};

class TCommCommandSetSystemObjectGroups : public TCommCommandSystemObjectGroups {
public:
  SENTROVA_COMM_COMMAND(TCommCommandSetSystemObjectGroups, (TCommCommandSystemObjectGroups), ())
};

class TCommCommandGetSystemObjectGroup : public core::TCommCommand {
public:
  TSystemObjectType GroupType = soUnknown;
  core::TDUID GroupID;
  SENTROVA_COMM_COMMAND(TCommCommandGetSystemObjectGroup, (core::TCommCommand), (GroupType, GroupID))
};

// "Data" (the group record's block), Integer "RegistrationError". Reading:
// "RegistrationError" first, then "Data" (optional).
class TCommCommandSystemObjectGroup : public TCommCommandRegistrationResult {
public:
  TSystemObjectGroupData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSystemObjectGroup, (TCommCommandRegistrationResult), ())
};

class TCommCommandDelSystemObjectGroup : public core::TCommCommand {
public:
  TSystemObjectType GroupType = soUnknown;
  std::string DUIDs;  // the groups to delete
  SENTROVA_COMM_COMMAND(TCommCommandDelSystemObjectGroup, (core::TCommCommand), (GroupType, DUIDs))
};

// Integer "GroupType", Integer "RegistrationError". Reading: "GroupType"
// required, then "RegistrationError".
class TCommCommandSystemObjectGroupOK : public TCommCommandRegistrationResult {
public:
  TSystemObjectType GroupType = soUnknown;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSystemObjectGroupOK, (TCommCommandRegistrationResult), ())
};

// "CO" and Integer "REC<i>" per kind the client wants to hear about. Reading:
// "CO" optional, each "REC<i>" required; Items is sized as
// TCommCommandGetSystemObjects's Objects.
class TCommCommandSetSystemObjectUpdateMonitor : public core::TCommCommand {
public:
  TSystemObjectTypeArray Items;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSetSystemObjectUpdateMonitor, (core::TCommCommand), ())
};

class TCommCommandSystemObjectUpdateNotification : public core::TCommCommand {
public:
  TSystemObjectData SystemObject;
  TSystemObjectUpdateType UpdateType = souNone;
  core::TBytes CustomData;
  SENTROVA_COMM_COMMAND(TCommCommandSystemObjectUpdateNotification, (core::TCommCommand),
                        (SystemObject, UpdateType, CustomData))
};

// The unit's registration procedure: the sixteen commands, in this order.
void RegisterSystemObjectsCommands();

}  // namespace sentrova::model

// The lists' members are made in this header's unit.
SENTROVA_LIST_EXTERN(sentrova::model::TSystemObjectData);
SENTROVA_LIST_EXTERN(sentrova::model::TSystemObjectGroupData);
SENTROVA_LIST_EXTERN(sentrova::model::TSystemObjectID);
