#include "programs/platewise/PlatewiseService.h"

#include <iostream>
#include <memory>

#include "bridge/BridgeRoutines.h"
#include "bridge/PlatewiseServer.h"
#include "bridge/shared/BridgeSharedRoutines.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "core/CoreRoutines.h"
#include "core/StartupRoutines.h"
#include "media/MediaRoutines.h"
#include "model/ModelRoutines.h"
#include "net/NetRoutines.h"
#include "platform/ThreadName.h"

namespace sentrova::bridge {

namespace {
void ReportRoutineFailure(const std::string& phase, const std::string& routine, const std::string& message) {
  const std::string line = phase + " routine \"" + routine + "\" failed: " + message;
  std::cerr << "platewise: " << line << "\n";
  TPlatewiseLog::Log("Server", line);
}
}  // namespace

namespace {
// The current server: made by ServiceStart, freed by ServiceStop, both on the main thread.
std::unique_ptr<TPlatewiseServer> currentServer;
}  // namespace

void TPlatewiseSvc::ServiceStart() {
  platform::SetCurrentThreadName("Main thread");
  currentServer = std::make_unique<TPlatewiseServer>();
}

void TPlatewiseSvc::ServiceStop() { currentServer.reset(); }

platform::ServiceDefinition TPlatewiseSvc::Definition() {
  return {ServiceName, DisplayName, &TPlatewiseSvc::ServiceStart, &TPlatewiseSvc::ServiceStop};
}

void InitializePlatewiseProgram() {
  // Start-up routines, one entry per library in layer order; shutdown runs
  // them in reverse.
  core::RegisterCoreRoutines();
  net::RegisterNetRoutines();
  model::RegisterModelRoutines();
  media::RegisterMediaRoutines();
  RegisterBridgeSharedRoutines();
  RegisterBridgeRoutines();

  TConfig::EnsureFile();  // throws when the program folder cannot hold the file
  TPlatewiseLog::Create();
  core::RunInitializationProcs([](const std::string& routine, const std::string& message) {
    ReportRoutineFailure("Start-up", routine, message);
  });
}

void FinalizePlatewiseProgram() {
  core::RunFinalizationProcs([](const std::string& routine, const std::string& message) {
    ReportRoutineFailure("Shutdown", routine, message);
  });
  TPlatewiseLog::Free();
  ReleaseFormatSettings();
}

}  // namespace sentrova::bridge
