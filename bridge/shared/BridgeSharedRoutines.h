#pragma once
// The start-up routines of the bridge units both programs link, registered in
// one call after the core's (core/CoreRoutines.h).

namespace sentrova::bridge {

// Registers the settings log (the settings file's trouble goes to the "Server"
// log source), the thread-priority log (a thread refused the priority it asks
// for, told once, to the same source), the shared format settings (the log's
// time text) and the catalogue of outside service types. Main thread, once per run of the lists.
void RegisterBridgeSharedRoutines();

}  // namespace sentrova::bridge
