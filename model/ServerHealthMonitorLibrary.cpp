#include "model/ServerHealthMonitorLibrary.h"

namespace sentrova::model {

void RegisterServerHealthMonitorCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandGetServerHealthMonitor>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetServerHealthMonitorResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetServerHealthMonitor>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetServerHealthMonitorResponse>());
}

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetServerHealthMonitor)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetServerHealthMonitorResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetServerHealthMonitor)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetServerHealthMonitorResponse)
}  // namespace sentrova::model
