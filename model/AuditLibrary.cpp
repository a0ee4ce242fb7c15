/*
 * Backs the audit header with three things: the name table that gives each object type its wire
 * text, the compressed list parameter of the search-data command, and the registration of the ten
 * audit commands. Every other command field goes through the shared field serialisers instantiated
 * below.
 */
#include "model/AuditLibrary.h"

#include <array>
#include <exception>

#include "model/ParamsHelpers.h"

namespace sentrova::model {

namespace {

// Built from the same member list as the enumeration, so names and values cannot drift apart; the
// size 57 must equal that list's count, which skips ordinal 8.
const std::array<core::TEnumMember<TAuditObjectType>, 57> kAuditObjectTypeNames = {{
#define SENTROVA_ENUM_NAME(name, value) {name, #name},
    SENTROVA_AUDIT_OBJECT_TYPES(SENTROVA_ENUM_NAME)
#undef SENTROVA_ENUM_NAME
}};

}  // namespace

// The pointer parameter is unnamed and never read: it only selects this overload by its type.
std::span<const core::TEnumMember<TAuditObjectType>> SentrovaEnumTable(TAuditObjectType*) { return kAuditObjectTypeNames; }

bool TCommCommandAuditSearchData::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateStringParam("ServerID", ServerID);
    SaveCompressedParam(Params, "List", RecordList->Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandAuditSearchData::LoadParams(core::TCommParams& Params) {
  try {
    // An absent ServerID reads as an empty string. The answer is then the list's own Deserialize
    // result, so a bad list block fails the command while ServerID stays set.
    ServerID = Params.ReadStringParam("ServerID", true, "");
    return RecordList->Deserialize(ReadCompressedParam(Params, "List"));
  } catch (const std::exception&) {
    return false;
  }
}

void RegisterAuditCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandAuditInsert>());
  RegisterCommCommand(CommandClassOf<TCommCommandAuditStartSearch>());
  RegisterCommCommand(CommandClassOf<TCommCommandAuditQueryStartSearch>());
  RegisterCommCommand(CommandClassOf<TCommCommandAuditQueryGetAvailableFilters>());
  RegisterCommCommand(CommandClassOf<TCommCommandAuditQueryAvailableFilters>());
  RegisterCommCommand(CommandClassOf<TCommCommandAuditSearchComplete>());
  RegisterCommCommand(CommandClassOf<TCommCommandAuditSearchData>());
  RegisterCommCommand(CommandClassOf<TCommCommandAuditSearchStop>());
  RegisterCommCommand(CommandClassOf<TCommCommandAuditSearchFetchNext>());
  RegisterCommCommand(CommandClassOf<TCommCommandAuditSearchError>());
}

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
// TCommCommandAuditSearchData's constructor among these makes RecordList, which both of its
// parameter methods dereference without a check.
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAuditInsert)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAuditStartSearch)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAuditQueryStartSearch)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAuditQueryGetAvailableFilters)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAuditQueryAvailableFilters)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAuditSearchComplete)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAuditSearchData)
TCommCommandAuditSearchData::TCommCommandAuditSearchData() : RecordList(std::make_unique<TAuditList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAuditSearchStop)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAuditSearchFetchNext)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandAuditSearchError)
}  // namespace sentrova::model

// The lists declared in the header.
SENTROVA_LIST_INSTANCE(sentrova::model::TAuditData);
