/*
 * Carries client object-status lists as a command payload. Each TClientObjectStatus entry gets a
 * text ID built from its type ordinal and name, and the list sorts by that ID.
 * TCommCommandClientObjectStatusData turns its whole list into one compressed "List" param and
 * back, and reports any exception as false. RegisterClientObjectStatusCommands registers both
 * command classes.
 */
#include "model/ClientObjectStatusLibrary.h"

#include <exception>

#include "core/LocaleText.h"
#include "model/ParamsHelpers.h"

namespace sentrova::model {

std::string TClientObjectStatus::ID() const {
  return std::to_string(static_cast<int>(ObjectType)) + "_" + ObjectName;
}

// The type ordinal is compared as text, not as a number, because it is part of the ID string.
int TClientObjectStatusList::CompareItems(const TClientObjectStatus& a, const TClientObjectStatus& b) const {
  return core::CompareTextLocale(a.ID(), b.ID());
}

bool TCommCommandClientObjectStatusData::SaveParams(core::TCommParams& Params) {
  try {
    SaveCompressedParam(Params, "List", List->Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandClientObjectStatusData::LoadParams(core::TCommParams& Params) {
  try {
    core::TBytes block;
    // A block that cannot be read or that inflates past 16 MiB stops the load before the list is
    // touched, so the list keeps its earlier entries.
    if (!ReadCompressedBlock(Params, "List", block, kMaxClientObjectStatusBlock)) return false;
    return List->Deserialize(block);
  } catch (const std::exception&) {
    return false;
  }
}

void RegisterClientObjectStatusCommands() {
  core::RegisterCommCommand(core::CommandClassOf<TCommCommandSetClientObjectStatusMonitor>());
  core::RegisterCommCommand(core::CommandClassOf<TCommCommandClientObjectStatusData>());
}

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
// The constructor below gives every command its own empty list, so SaveParams and LoadParams can
// dereference List without a null check.
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetClientObjectStatusMonitor)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandClientObjectStatusData)
TCommCommandClientObjectStatusData::TCommCommandClientObjectStatusData() : List(std::make_unique<TClientObjectStatusList>()) {}
}  // namespace sentrova::model

// The lists declared in the header.
SENTROVA_LIST_INSTANCE(sentrova::model::TClientObjectStatus);
