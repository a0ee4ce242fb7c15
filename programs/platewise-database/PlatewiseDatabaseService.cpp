#include "programs/platewise-database/PlatewiseDatabaseService.h"

#include <iostream>
#include <memory>

#include "bridge/shared/BridgeSharedRoutines.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "bridge/soap/SoapRoutines.h"
#include "core/CoreRoutines.h"
#include "database_service/DatabaseLog.h"
#include "database_service/DatabaseServiceRoutines.h"
#include "database_service/DatabaseWorkers.h"
#include "database_service/RESTCommunicationServer.h"
#include "media/MediaRoutines.h"
#include "model/ModelRoutines.h"
#include "net/NetRoutines.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceHost.h"
#include "programs/ProgramStart.h"
#include "programs/StartFailureHints.h"
#include "recognition/RecognitionRoutines.h"

namespace sentrova::dbsvc {

namespace {
// The libraries platewise-database links, lowest layer first: of the bridge
// only its shared part (log, settings file, service catalogue) and its SOAP
// library (the service proxies, registered as in the bridge; only the bridge
// calls them), never its server or drivers. Their start-up entries run in
// this order, their shutdown routines in reverse.
const std::vector<programs::TLibraryEntry>& LibraryEntries() {
  static const std::vector<programs::TLibraryEntry> entries{
      {"core", &core::RegisterCoreRoutines},
      {"net", &net::RegisterNetRoutines},
      {"model", &model::RegisterModelRoutines},
      {"media", &media::RegisterMediaRoutines},
      {"recognition", &recognition::RegisterRecognitionRoutines},
      {"bridge/shared", &bridge::RegisterBridgeSharedRoutines},
      {"bridge/soap", &bridge::RegisterSoapRoutines},
      {"database_service", &RegisterDatabaseServiceRoutines},
  };
  return entries;
}

void LogDatabaseLine(const std::string& line) { DatabaseLog(line); }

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
  for (const std::string& line : programs::StartReport("platewise-database", LibraryEntries())) {
    std::cout << line << "\n";
  }
  if (const TDatabaseWorkers* workers = server.Workers(); workers != nullptr) {
    std::cout << "platewise-database: " << workers->Count() << " database worker(s) run the drivers (processes";
    for (const pid_t id : workers->ProcessIds()) std::cout << " " << id;
    std::cout << "), each within its memory share ([Connection] WorkerMemoryMB)\n";
  }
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
  programs::RegisterLibraryEntries(LibraryEntries());
  programs::AddInstalledCatalogueFolders();

  // Both settings files are checked before anything is made from them: a file
  // that is no settings at all stops the start, naming the file.
  platform::CheckIniFileIsSettings(TConfig::FileName());
  bridge::TConfig::EnsureFile();  // Platewise.ini next to this program; throws when the folder cannot hold it
  bridge::TPlatewiseLog::Create();
  programs::RunStartupList("platewise-database", &LogDatabaseLine);
}

void FinalizePlatewiseDatabaseProgram() {
  currentServer.reset();  // already gone after an orderly stop; a failed start never made one
  programs::RunShutdownList("platewise-database", &LogDatabaseLine);
  bridge::TPlatewiseLog::Free();
  bridge::ReleaseFormatSettings();
}

}  // namespace sentrova::dbsvc
