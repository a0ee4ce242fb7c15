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
