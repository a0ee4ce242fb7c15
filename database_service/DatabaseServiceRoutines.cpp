#include "database_service/DatabaseServiceRoutines.h"

#include "database_service/DebugSettings.h"

namespace sentrova::dbsvc {

// The connection manager is not among them: it lives in the database
// workers (DatabaseWorker.h), never in the service's main process.
void RegisterDatabaseServiceRoutines() { RegisterDebugSettingsRoutines(); }

}  // namespace sentrova::dbsvc
