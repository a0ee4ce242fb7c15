#pragma once
// The drivers this build carries, registered with the driver factory. The
// driver base knows no driver: a new driver adds its line to BuiltInDrivers.cpp.

namespace sentrova::bridge {

// Registers the creator of every built-in driver with TBridgeRequestFactory,
// replacing what was registered for those types. Types without a line have no
// driver (stUnknown, stCreateTextFile, stQueryDatabase, and the drivers not
// built yet). Called at start (a start-up routine of the bridge library) and
// by tests that make drivers through the factory; any thread, any number of times.
void RegisterBuiltInDrivers();

}  // namespace sentrova::bridge
