/*
 * Forwards the REST handlers' connection test and LPR query to TD_DatabaseCommunication unchanged,
 * except that the test first empties motive so a passing test leaves no earlier text in it.
 */
#include "database_service/DatabaseCommunicationController.h"

namespace sentrova::dbsvc {

bool TDatabaseController::TestConnection(const TDatabaseConnectionParams& connection, std::string& motive) {
  motive.clear();
  return TD_DatabaseCommunication::TestConnection(connection, motive);
}

void TDatabaseController::QueryLPR(const TDatabaseConnectionParams& connection, const std::string& query,
                                   const TQueryLPRProc& proc, std::string* diagnostic, const std::string& peer) {
  TD_DatabaseCommunication::QueryLPR(connection, query, proc, diagnostic, peer);
}

}  // namespace sentrova::dbsvc
