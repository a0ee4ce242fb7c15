#include "model/GlobalEventsLibrary.h"

namespace sentrova::model {

void RegisterGlobalEventsCommands() { core::RegisterCommCommand(core::CommandClassOf<TCommCommandTriggerGlobalEvent>()); }

}  // namespace sentrova::model
