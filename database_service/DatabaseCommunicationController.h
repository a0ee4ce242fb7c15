#pragma once
// The entry of the REST handlers into the database layer. Stateless: a
// controller is made per request on the HTTP connection's thread.

#include <string>

#include "database_service/DatabaseCommunication.h"

namespace sentrova::dbsvc {

class TDatabaseController {
public:
  // Clears motive, then tests the connection (TD_DatabaseCommunication::TestConnection).
  bool TestConnection(const TDatabaseConnectionParams& connection, std::string& motive);
  // proc is called exactly once before this returns; for an error of the
  // database engine *diagnostic (when given) holds the driver's text by then.
  // peer: who sent the request (TD_DatabaseCommunication::DoQueryLPR).
  void QueryLPR(const TDatabaseConnectionParams& connection, const std::string& query, const TQueryLPRProc& proc,
                std::string* diagnostic = nullptr, const std::string& peer = {});
};

}  // namespace sentrova::dbsvc
