#pragma once
// The companion's own start-up routines, registered in one call after those
// of core and bridge/shared.

namespace sentrova::dbsvc {

// Registers the debug settings (the connection manager lives in the database
// workers, DatabaseWorker.h, which make it themselves). Main thread,
// once per run of the lists.
void RegisterDatabaseServiceRoutines();

}  // namespace sentrova::dbsvc
