#include "model/GlobalEventsLibrary.h"

namespace sentrova::model {

void RegisterGlobalEventsCommands() { core::RegisterCommCommand(core::CommandClassOf<TCommCommandTriggerGlobalEvent>()); }

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandTriggerGlobalEvent)
}  // namespace sentrova::model
