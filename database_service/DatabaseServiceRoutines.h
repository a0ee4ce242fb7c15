#pragma once
// The companion's own start-up routines, registered in one call after those
// of core and bridge/shared.

namespace sentrova::dbsvc {

// Registers the database layer's set-up and the debug settings. Main thread,
// once per run of the lists.
void RegisterDatabaseServiceRoutines();

}  // namespace sentrova::dbsvc
