// platewise: the plate-read forwarding bridge. Runs in the foreground until
// SIGTERM or SIGINT; see README.md.

#include <exception>

#include "platform/ServiceHost.h"
#include "programs/ProgramVersion.h"
#include "programs/platewise/PlatewiseService.h"

int main(int argc, char** argv) {
  // First, before any thread exists: the host blocks the stop signals for all threads.
  sentrova::platform::ServiceHost host("platewise", sentrova::programs::ProgramVersionText(), argc, argv);
  if (const auto exitCode = host.EarlyExit()) return *exitCode;

  try {
    sentrova::bridge::InitializePlatewiseProgram();
  } catch (const std::exception& e) {
    return host.FailStart(e.what());
  }
  const int exitCode = host.Run(sentrova::bridge::TPlatewiseSvc::Definition());
  sentrova::bridge::FinalizePlatewiseProgram();
  return exitCode;
}
