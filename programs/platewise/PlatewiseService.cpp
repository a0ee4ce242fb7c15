#include "programs/platewise/PlatewiseService.h"

#include <iostream>
#include <memory>

#include "bridge/BridgeRoutines.h"
#include "bridge/PlatewiseAuthSessionList.h"
#include "bridge/PlatewiseServer.h"
#include "bridge/shared/BridgeSharedRoutines.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "bridge/soap/SoapRoutines.h"
#include "core/CoreRoutines.h"
#include "media/MediaRoutines.h"
#include "model/ModelRoutines.h"
#include "net/NetRoutines.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceHost.h"
#include "programs/ProgramStart.h"
#include "programs/StartFailureHints.h"
#include "platform/ThreadName.h"
#include "recognition/RecognitionRoutines.h"

namespace sentrova::bridge {

namespace {
// The libraries platewise links, lowest layer first: their start-up entries
// run in this order, their shutdown routines in reverse.
const std::vector<programs::TLibraryEntry>& LibraryEntries() {
  static const std::vector<programs::TLibraryEntry> entries{
      {"core", &core::RegisterCoreRoutines},
      {"net", &net::RegisterNetRoutines},
      {"model", &model::RegisterModelRoutines},
      {"media", &media::RegisterMediaRoutines},
      {"recognition", &recognition::RegisterRecognitionRoutines},
      {"bridge/shared", &RegisterBridgeSharedRoutines},
      {"bridge/soap", &RegisterSoapRoutines},
      {"bridge", &RegisterBridgeRoutines},
  };
  return entries;
}

void LogServerLine(const std::string& line) { TPlatewiseLog::Log("Server", line); }
}  // namespace

namespace {
// The current server: made by ServiceStart, freed by ServiceStop, both on the main thread.
std::unique_ptr<TPlatewiseServer> currentServer;

// What an operator needs to know at start, on the standard streams (the log
// is off by default): where the program listens, what its start made (the
// start-up entries, the catalogues), and whether anyone who knows the
// built-in account can use it.
void ReportStart(const TPlatewiseServer& server) {
  const std::string folder = platform::GetProgramFolder();
  std::cout << "platewise: program folder " << folder << " (settings in " << folder << "Platewise.ini)\n";
  // The ports actually bound: a setting of 0 is shown as the port the system picked.
  for (const auto& entry : server.Ports()) {
    const bool api = entry.Bound == ServerHTTPPort || entry.Bound == ServerHTTPSPort;
    std::cout << "platewise: listening on 0.0.0.0:" << entry.Bound << " (" << (entry.TLS ? "HTTPS" : "HTTP") << ", "
              << (api ? "API" : "gateway callbacks") << ")\n";
  }
  for (const std::string& line : programs::StartReport("platewise", LibraryEntries())) std::cout << line << "\n";
  std::cout.flush();
  if (const std::string warning = TPlatewiseUserAuthentication::AccountWarning(); !warning.empty()) {
    platform::WriteStandardError("platewise: warning: " + warning + "\n");
  }
  for (const std::string& warning : TConfig::RetiredSettingWarnings()) {
    platform::WriteStandardError("platewise: warning: " + warning + "\n");
  }
}
}  // namespace

void TPlatewiseSvc::ServiceStart() {
  platform::SetCurrentThreadName("Main thread");
  try {
    currentServer = std::make_unique<TPlatewiseServer>();
  } catch (const std::exception& e) {
    throw programs::WithCertificateHint(e);
  }
  ReportStart(*currentServer);
}

void TPlatewiseSvc::ServiceStop() { currentServer.reset(); }

platform::ServiceDefinition TPlatewiseSvc::Definition() {
  return {ServiceName, DisplayName, &TPlatewiseSvc::ServiceStart, &TPlatewiseSvc::ServiceStop};
}

void InitializePlatewiseProgram() {
  programs::RegisterLibraryEntries(LibraryEntries());
  programs::AddInstalledCatalogueFolders();

  TConfig::EnsureFile();  // throws when the program folder cannot hold the file, or the file is no settings
  TPlatewiseLog::Create();
  programs::RunStartupList("platewise", &LogServerLine);
}

void FinalizePlatewiseProgram() {
  programs::RunShutdownList("platewise", &LogServerLine);
  TPlatewiseLog::Free();
  ReleaseFormatSettings();
}

}  // namespace sentrova::bridge
