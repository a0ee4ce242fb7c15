#include "database_service/DatabaseServiceRoutines.h"

#include "database_service/DatabaseCommunicationTypes.h"
#include "database_service/DebugSettings.h"

namespace sentrova::dbsvc {

void RegisterDatabaseServiceRoutines() {
  RegisterDatabasePhysicsRoutines();
  RegisterDebugSettingsRoutines();
}

}  // namespace sentrova::dbsvc
