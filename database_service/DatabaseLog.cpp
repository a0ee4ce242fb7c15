#include "database_service/DatabaseLog.h"

#include "bridge/shared/PlatewiseLog.h"

namespace sentrova::dbsvc {

void DatabaseLog(std::string_view message) { bridge::TPlatewiseLog::Log(kDatabaseLogSource, message); }

}  // namespace sentrova::dbsvc
