#pragma once
// The one command that fires a global event, by the class serialiser (the
// event's identifier as its 36-character text under "Event").

#include "core/CommCommand.h"
#include "core/DUID.h"

namespace sentrova::model {

class TCommCommandTriggerGlobalEvent : public core::TCommCommand {
public:
  core::TDUID Event;  // the global event to fire
  SENTROVA_COMM_COMMAND(TCommCommandTriggerGlobalEvent, (core::TCommCommand), (Event))
};

// The unit's registration procedure.
void RegisterGlobalEventsCommands();

}  // namespace sentrova::model
