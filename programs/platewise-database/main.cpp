// platewise-database: the database companion of platewise. Serves connection
// tests and SQL queries over TLS until SIGTERM or SIGINT; see README.md.

#include <exception>

#include "platform/ServiceHost.h"
#include "programs/ProgramVersion.h"
#include "programs/platewise-database/PlatewiseDatabaseService.h"

int main(int argc, char** argv) {
  // First, before any thread exists: the host blocks the stop signals for all threads.
  sentrova::platform::ServiceHost host("platewise-database", sentrova::programs::ProgramVersionText(), argc, argv);
  if (const auto exitCode = host.EarlyExit()) return *exitCode;

  try {
    sentrova::dbsvc::InitializePlatewiseDatabaseProgram();
  } catch (const std::exception& e) {
    return host.FailStart(e.what());
  }
  const int exitCode = host.Run(sentrova::dbsvc::TPlatewiseDatabaseSvc::Definition());
  sentrova::dbsvc::FinalizePlatewiseDatabaseProgram();
  return exitCode;
}
