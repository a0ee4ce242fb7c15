/*
 * Adds the built-in drivers' registration to core's start-up procedures under a readable name.
 */
#include "bridge/BridgeRoutines.h"

#include "bridge/drivers/BuiltInDrivers.h"
#include "core/StartupRoutines.h"

namespace sentrova::bridge {

void RegisterBridgeRoutines() { core::RegisterInitializationProc(&RegisterBuiltInDrivers, "built-in drivers"); }

}  // namespace sentrova::bridge
