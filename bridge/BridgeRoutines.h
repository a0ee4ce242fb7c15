#pragma once
// The start-up routines of the bridge's own library (server, interfaces,
// drivers), registered in one call after those of core and bridge/shared.

namespace sentrova::bridge {

// Registers the built-in drivers with the driver factory at start. Main
// thread, once per run of the lists.
void RegisterBridgeRoutines();

}  // namespace sentrova::bridge
