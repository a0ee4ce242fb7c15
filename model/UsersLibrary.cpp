/*
 * Encodes user and group records, their system-object rights and the user-management commands so
 * they can travel in parameter blocks. A rights list becomes packed text: a "CO" count followed by
 * one "REC<n>" item per right, compressed when it sits inside an extended-info block.
 * SystemObjectsRightsFromText reverses this and rejects a count that the item list cannot back.
 * Extended user and group info share one block layout built by ExtendedBlock. Most list commands
 * send their lists compressed and answer true on save whatever happens, while single-record
 * commands pair the record with a registration result.
 */
#include "model/UsersLibrary.h"

#include <exception>
#include <optional>

#include "core/GeneralHelpers.h"
#include "core/LocaleText.h"
#include "core/SafeString.h"
#include "core/UntrustedCount.h"
#include "model/PackedItems.h"
#include "model/ParamsHelpers.h"

namespace sentrova::model {

namespace {

// A list block carried compressed: a missing value is an empty list, one that
// does not inflate within the cap fails the load.
template <class L>
bool LoadCompressedList(core::TCommParams& params, std::string_view name, L& list) {
  core::TBytes block;
  // A failed inflation, or one beyond the cap, returns false before the list is touched, so the
  // list keeps what it held.
  if (!ReadCompressedBlock(params, name, block, kMaxUserListBlock)) return false;
  return list.Deserialize(block);
}

// Shared by user and group info: nameKey is "User" or "Group", and a null groups pointer leaves
// the "Groups" key out. The rights are always written compressed, which matches the readers, since
// they always decompress.
core::TBytes ExtendedBlock(std::string_view nameKey, const std::string& name, const std::string* groups,
                           const TSystemObjectsRightsList& rights) {
  core::TCommParams params;
  params.CreateStringParam(nameKey, name);
  if (groups != nullptr) params.CreateStringParam("Groups", *groups);
  params.CreateStringParam("SystemObjectsRights", SystemObjectsRightsToText(rights, true));
  return params.Serialize();
}

}  // namespace

// Example: one right of type 3 with objects "a" and names "b" gives the items "CO:1" and "REC1:"
// followed by the packed "RT:3", "OD:a" and "ON:b", and the items are then packed together. The
// right is written as its enum's integer value, and the count item comes first, hence the reserve
// of size + 1.
std::string SystemObjectsRightsToText(const TSystemObjectsRightsList& Rights, bool Compress) {
  core::TStringArray items;
  items.reserve(Rights.Rights.size() + 1);
  items.push_back("CO:" + std::to_string(Rights.Rights.size()));
  for (std::size_t i = 0; i < Rights.Rights.size(); ++i) {
    const TSystemObjectRightsData& right = Rights.Rights[i];
    // Entries are numbered from 1, which the reader's "REC" + (i + 1) lookup relies on.
    items.push_back("REC" + std::to_string(i + 1) + ":" +
                    core::JoinPackedStrings({"RT:" + std::to_string(static_cast<int>(right.Right)),
                                             "OD:" + right.ObjDUIDs, "ON:" + right.ObjNames}));
  }
  const std::string text = core::JoinPackedStrings(items);
  return Compress ? core::CompressText(text) : text;
}

// Rights is cleared first, so it never keeps old entries. On a false answer after the resize, it
// holds the announced number of entries: those before the failing one are filled and the rest are
// default. Any exception also yields false.
bool SystemObjectsRightsFromText(const std::string& Text, TSystemObjectsRightsList& Rights, bool Decompress) {
  Rights.Rights.clear();
  try {
    std::string plain;
    if (Decompress) {
      // Text that does not inflate within kMaxRightsText fails the whole parse.
      if (!core::TryDecompressText(Text, plain, kMaxRightsText)) return false;
    } else {
      plain = Text;
    }
    const TPackedItems list(plain);
    std::int32_t announced = 0;
    // When Number reports no "CO" value, the count is zero, which gives an empty list if the check
    // below accepts it.
    if (!list.Number("CO", announced)) announced = 0;
    // The announced count is checked against the number of packed items and the per-entry size
    // before anything is allocated. A count the check rejects fails the parse, so a large
    // announced count alone cannot size the resize.
    const std::optional<std::int32_t> count = core::CheckAnnouncedCount(announced, list.Count(), core::AnnouncedEntryBytes<TSystemObjectRightsData>());
    if (!count) return false;
    Rights.Rights.resize(static_cast<std::size_t>(*count));
    for (std::size_t i = 0; i < Rights.Rights.size(); ++i) {
      const std::string key = "REC" + std::to_string(i + 1);
      // Each numbered entry must be present: "CO:3" with only "REC1" and "REC2" fails at "REC3".
      if (!list.Has(key)) return false;
      const TPackedItems entry(list.Value(key));
      std::int32_t right = 0;
      if (!entry.Number("RT", right)) return false;
      // The number is narrowed to a signed byte before the enum cast, keeping only its low eight
      // bits: 300 becomes 44 and 200 becomes -56.
      Rights.Rights[i].Right = static_cast<TUserRightType>(static_cast<std::int8_t>(right));
      Rights.Rights[i].ObjDUIDs = entry.Value("OD");
      Rights.Rights[i].ObjNames = entry.Value("ON");
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

core::TBytes TExtendedUserInfo::Serialize() const { return ExtendedBlock("User", User, &Groups, SystemObjectsRights); }

// User and Groups are assigned before the rights are parsed, so a false answer from the rights
// still leaves them set; any exception also answers false.
bool TExtendedUserInfo::Deserialize(const core::TBytes& Data) {
  try {
    core::TCommParams params;
    params.Deserialize(Data);
    User = params.ReadStringParam("User", true, "");
    Groups = params.ReadStringParam("Groups", true, "");
    return SystemObjectsRightsFromText(params.ReadStringParam("SystemObjectsRights", true, ""), SystemObjectsRights,
                                       true);
  } catch (const std::exception&) {
    return false;
  }
}

core::TBytes TExtendedUserGroupInfo::Serialize() const {
  // A null groups pointer keeps the "Groups" key out of the group block, and the group reader
  // never asks for it.
  return ExtendedBlock("Group", Group, nullptr, SystemObjectsRights);
}

bool TExtendedUserGroupInfo::Deserialize(const core::TBytes& Data) {
  try {
    core::TCommParams params;
    params.Deserialize(Data);
    Group = params.ReadStringParam("Group", true, "");
    return SystemObjectsRightsFromText(params.ReadStringParam("SystemObjectsRights", true, ""), SystemObjectsRights,
                                       true);
  } catch (const std::exception&) {
    return false;
  }
}

// Orders entries by user name through the locale's text comparison; the group and domain-user
// lists below do the same on their own name fields.
int TExtendedUserInfoList::CompareItems(const TExtendedUserInfo& a, const TExtendedUserInfo& b) const {
  return core::CompareTextLocale(a.User, b.User);
}

int TExtendedUserGroupInfoList::CompareItems(const TExtendedUserGroupInfo& a, const TExtendedUserGroupInfo& b) const {
  return core::CompareTextLocale(a.Group, b.Group);
}

int TDomainUserDataList::CompareItems(const TDomainUserData& a, const TDomainUserData& b) const {
  return core::CompareTextLocale(a.UserName, b.UserName);
}

// ---------------------------------------------------------------------------
// Commands

bool TCommCommandUserDataList::SaveParams(core::TCommParams& Params) {
  try {
    // Written compressed; LoadParams reads it back through LoadCompressedList with its size cap.
    SaveCompressedParam(Params, "Users", Users->Serialize());
  } catch (const std::exception&) {
    // What was written stays; the list commands always answer true.
  }
  return true;
}

bool TCommCommandUserDataList::LoadParams(core::TCommParams& Params) {
  try {
    // Users is created by the constructor below, so it is non-null here.
    return LoadCompressedList(Params, "Users", *Users);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandUserExtendedInfo::SaveParams(core::TCommParams& Params) {
  try {
    // The extended-info list goes as a plain bytes param, unlike the compressed user and group
    // lists.
    Params.CreateBytesParam("ExtendedInfo", ExtendedInfo->Serialize());
  } catch (const std::exception&) {
  }
  return true;
}

bool TCommCommandUserExtendedInfo::LoadParams(core::TCommParams& Params) {
  try {
    return ExtendedInfo->Deserialize(Params.ReadBytesParam("ExtendedInfo", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandUserGroupExtendedInfo::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("ExtendedInfo", ExtendedInfo->Serialize());
  } catch (const std::exception&) {
  }
  return true;
}

bool TCommCommandUserGroupExtendedInfo::LoadParams(core::TCommParams& Params) {
  try {
    return ExtendedInfo->Deserialize(Params.ReadBytesParam("ExtendedInfo", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandUser::SaveParams(core::TCommParams& Params) {
  try {
    // Unlike the list commands, a single-record save reports failure. The record goes first, then
    // the registration result, whose answer becomes the command's answer, and any exception
    // answers false.
    Params.CreateBytesParam("Data", Data.Serialize());
    return SaveRegistrationResult(Params);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandUser::LoadParams(core::TCommParams& Params) {
  try {
    // The registration result is checked first; when it fails, Data is not read and keeps its
    // previous value.
    if (!LoadRegistrationResult(Params)) return false;
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSetUsers::SaveParams(core::TCommParams& Params) {
  try {
    SaveCompressedParam(Params, "Users", Users->Serialize());
  } catch (const std::exception&) {
  }
  return true;
}

bool TCommCommandSetUsers::LoadParams(core::TCommParams& Params) {
  try {
    return LoadCompressedList(Params, "Users", *Users);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandUserGroupDataList::SaveParams(core::TCommParams& Params) {
  try {
    SaveCompressedParam(Params, "Groups", Groups->Serialize());
  } catch (const std::exception&) {
  }
  return true;
}

bool TCommCommandUserGroupDataList::LoadParams(core::TCommParams& Params) {
  try {
    return LoadCompressedList(Params, "Groups", *Groups);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandUserGroup::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("Data", Data.Serialize());
    return SaveRegistrationResult(Params);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandUserGroup::LoadParams(core::TCommParams& Params) {
  try {
    if (!LoadRegistrationResult(Params)) return false;
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSetUserGroups::SaveParams(core::TCommParams& Params) {
  try {
    SaveCompressedParam(Params, "Groups", Groups->Serialize());
  } catch (const std::exception&) {
  }
  return true;
}

bool TCommCommandSetUserGroups::LoadParams(core::TCommParams& Params) {
  try {
    return LoadCompressedList(Params, "Groups", *Groups);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandDomainUserDataList::SaveParams(core::TCommParams& Params) {
  try {
    // The error code travels with the list, and unlike the other list commands, this one answers
    // false when writing throws.
    Params.CreateIntegerParam("Error", Error);
    SaveCompressedParam(Params, "List", List->Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandDomainUserDataList::LoadParams(core::TCommParams& Params) {
  try {
    // Error is required: without it the list is not read and the load fails.
    if (!ReadRequiredOrdinal(Params, "Error", Error)) return false;
    return LoadCompressedList(Params, "List", *List);
  } catch (const std::exception&) {
    return false;
  }
}

// Registers each command class of this unit, 31 in all; the list matches, class for class, the
// SENTROVA_COMM_COMMAND_FIELDS lines below.
void RegisterUsersCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandGetUserDataList>());
  RegisterCommCommand(CommandClassOf<TCommCommandUserDataList>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetUserExtendedInfo>());
  RegisterCommCommand(CommandClassOf<TCommCommandUserExtendedInfo>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetUserGroupExtendedInfo>());
  RegisterCommCommand(CommandClassOf<TCommCommandUserGroupExtendedInfo>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetUserNames>());
  RegisterCommCommand(CommandClassOf<TCommCommandUserNames>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetUser>());
  RegisterCommCommand(CommandClassOf<TCommCommandUser>());
  RegisterCommCommand(CommandClassOf<TCommCommandUserErrorWeakPassword>());
  RegisterCommCommand(CommandClassOf<TCommCommandUserRequestChangePassword>());
  RegisterCommCommand(CommandClassOf<TCommCommandUserWeakPasswordNotification>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetUsers>());
  RegisterCommCommand(CommandClassOf<TCommCommandBlockUser>());
  RegisterCommCommand(CommandClassOf<TCommCommandUserPolicies>());
  RegisterCommCommand(CommandClassOf<TCommCommandUserWatermark>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetUserGroupDataList>());
  RegisterCommCommand(CommandClassOf<TCommCommandUserGroupDataList>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetUserGroupNames>());
  RegisterCommCommand(CommandClassOf<TCommCommandUserGroupNames>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetUserGroup>());
  RegisterCommCommand(CommandClassOf<TCommCommandUserGroup>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetUserGroups>());
  RegisterCommCommand(CommandClassOf<TCommCommandUserGroupsOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetDomainUserDataList>());
  RegisterCommCommand(CommandClassOf<TCommCommandDomainUserDataList>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetUsersOptions>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetUsersOptions>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetUsersOptionsOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandUsersOptions>());
}

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetUserDataList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUserDataList)
TCommCommandUserDataList::TCommCommandUserDataList() : Users(std::make_unique<TUserDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetUserExtendedInfo)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUserExtendedInfo)
TCommCommandUserExtendedInfo::TCommCommandUserExtendedInfo() : ExtendedInfo(std::make_unique<TExtendedUserInfoList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetUserGroupExtendedInfo)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUserGroupExtendedInfo)
TCommCommandUserGroupExtendedInfo::TCommCommandUserGroupExtendedInfo() : ExtendedInfo(std::make_unique<TExtendedUserGroupInfoList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetUserNames)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUserNames)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetUser)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUser)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUserErrorWeakPassword)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUserRequestChangePassword)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUserWeakPasswordNotification)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetUsers)
TCommCommandSetUsers::TCommCommandSetUsers() : Users(std::make_unique<TUserDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandBlockUser)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUserPolicies)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUserWatermark)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetUserGroupDataList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUserGroupDataList)
TCommCommandUserGroupDataList::TCommCommandUserGroupDataList() : Groups(std::make_unique<TUserGroupDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetUserGroupNames)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUserGroupNames)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetUserGroup)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUserGroup)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetUserGroups)
TCommCommandSetUserGroups::TCommCommandSetUserGroups() : Groups(std::make_unique<TUserGroupDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUserGroupsOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetDomainUserDataList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDomainUserDataList)
TCommCommandDomainUserDataList::TCommCommandDomainUserDataList() : List(std::make_unique<TDomainUserDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetUsersOptions)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetUsersOptions)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetUsersOptionsOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandUsersOptions)
}  // namespace sentrova::model

// The block forms of this unit's records, instantiated once here rather than
// in every unit that includes the header.
namespace sentrova::model {
// Only the user and group data records get block forms; the extended-info and domain records get
// only the list instances below.
SENTROVA_RECORD_BLOCK_FORMS(TDadosUsuario)
SENTROVA_RECORD_BLOCK_FORMS(TUserGroupData)
}  // namespace sentrova::model

// The lists declared in the header.
SENTROVA_LIST_INSTANCE(sentrova::model::TDadosUsuario);
SENTROVA_LIST_INSTANCE(sentrova::model::TUserGroupData);
SENTROVA_LIST_INSTANCE(sentrova::model::TExtendedUserInfo);
SENTROVA_LIST_INSTANCE(sentrova::model::TExtendedUserGroupInfo);
SENTROVA_LIST_INSTANCE(sentrova::model::TDomainUserData);
