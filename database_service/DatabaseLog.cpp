/*
 * Sends database log messages to a sink function installed by the caller, or to the Platewise log
 * under kDatabaseLogSource when none is set.
 */
#include "database_service/DatabaseLog.h"

#include "bridge/shared/PlatewiseLog.h"

namespace sentrova::dbsvc {

namespace {
TDatabaseLogSink logSink = nullptr;
}  // namespace

// Passing nullptr restores the default Platewise logging.
void SetDatabaseLogSink(TDatabaseLogSink sink) { logSink = sink; }

void DatabaseLog(std::string_view message) {
  if (logSink != nullptr) {
    logSink(message);
    return;
  }
  bridge::TPlatewiseLog::Log(kDatabaseLogSource, message);
}

}  // namespace sentrova::dbsvc
