#include "programs/platewise-database/PlatewiseDatabaseService.h"

#include <iostream>
#include <memory>

#include "bridge/shared/BridgeSharedRoutines.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "core/CoreRoutines.h"
#include "core/StartupRoutines.h"
#include "database_service/DatabaseLog.h"
#include "database_service/DatabaseServiceRoutines.h"
#include "database_service/RESTCommunicationServer.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceHost.h"
#include "programs/StartFailureHints.h"

namespace sentrova::dbsvc {

namespace {
void ReportRoutineFailure(const std::string& phase, const std::string& routine, const std::string& message) {
  const std::string line = phase + " routine \"" + routine + "\" failed: " + message;
  platform::WriteStandardError("platewise-database: " + line + "\n");
  DatabaseLog(line);
}

// The running server: made by ServiceStart, freed by ServiceStop, both on the main thread.
std::unique_ptr<TRESTCommunicationServer> currentServer;


// Where the service listens and who may use it, on the standard streams (the
// log is off by default).
void ReportStart(const TRESTCommunicationServer& server) {
  const std::string folder = platform::GetProgramFolder();
  std::cout << "platewise-database: program folder " << folder << " (settings in " << folder
            << "PlatewiseDatabase.ini)\n"
            << "platewise-database: listening on "
            << (server.ListenAddress().empty() ? std::string("0.0.0.0") : server.ListenAddress()) << ":"
            << server.Port() << " (HTTPS, /PlatewiseDatabase/QueryLPR and TestConnection)"
            << (server.ClientCaFile().empty() ? std::string()
                                              : ", only for clients with a certificate from " + server.ClientCaFile())
            << "\n";
  std::cout.flush();
  if (server.ListenAddress().empty() && server.ClientCaFile().empty()) {
    platform::WriteStandardError("platewise-database: warning: anyone who reaches port " +
                                 std::to_string(server.Port()) +
                                 " runs SQL with the data sources' stored log-ins; set [Connection] ListenAddress or "
                                 "ClientCaFile in " + folder + "PlatewiseDatabase.ini\n");
  }
}
}  // namespace

void TPlatewiseDatabaseSvc::ServiceStart() {
  try {
    currentServer = std::make_unique<TRESTCommunicationServer>();
  } catch (const std::exception& e) {
    throw programs::WithCertificateHint(e);
  }
  ReportStart(*currentServer);
}

void TPlatewiseDatabaseSvc::ServiceStop() { currentServer.reset(); }

platform::ServiceDefinition TPlatewiseDatabaseSvc::Definition() {
  return {ServiceName, DisplayName, &TPlatewiseDatabaseSvc::ServiceStart, &TPlatewiseDatabaseSvc::ServiceStop};
}

void InitializePlatewiseDatabaseProgram() {
  // Start-up routines, one entry per library in layer order; shutdown runs
  // them in reverse.
  core::RegisterCoreRoutines();
  bridge::RegisterBridgeSharedRoutines();
  RegisterDatabaseServiceRoutines();

  bridge::TConfig::EnsureFile();  // Platewise.ini next to this program; throws when the folder cannot hold it
  bridge::TPlatewiseLog::Create();
  core::RunInitializationProcs([](const std::string& routine, const std::string& message) {
    ReportRoutineFailure("Start-up", routine, message);
  });
}

void FinalizePlatewiseDatabaseProgram() {
  currentServer.reset();  // already gone after an orderly stop; a failed start never made one
  core::RunFinalizationProcs([](const std::string& routine, const std::string& message) {
    ReportRoutineFailure("Shutdown", routine, message);
  });
  bridge::TPlatewiseLog::Free();
  bridge::ReleaseFormatSettings();
}

}  // namespace sentrova::dbsvc
