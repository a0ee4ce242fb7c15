#include "programs/platewise/PlatewiseService.h"

#include <iostream>
#include <memory>

#include "bridge/shared/PlatewiseLog.h"
#include "bridge/PlatewiseServer.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "bridge/shared/Service.h"
#include "core/FuncoesCrypt.h"
#include "core/Rtti.h"
#include "core/SafeString.h"
#include "core/ServiceTimer.h"
#include "core/StartupRoutines.h"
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
  // Start-up routines, in the order their units depend on each other.
  RegisterPlatewiseServerUtilsRoutines();
  core::RegisterServiceTimerRoutines();  // before anything that makes timers, so it stops after them
  RegisterServiceRoutines();             // the catalogue of outside service types
  core::RegisterRttiRoutines();
  core::RegisterSafeStringRoutines();
  core::RegisterFuncoesCryptRoutines();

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
