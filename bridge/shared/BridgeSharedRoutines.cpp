#include "bridge/shared/BridgeSharedRoutines.h"

#include <string_view>

#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "bridge/shared/Service.h"
#include "core/StartupRoutines.h"

namespace sentrova::bridge {

namespace {

void LogSettingsToServerSource(std::string_view line) { TPlatewiseLog::Log(TPlatewiseLog::kServerSource, line); }

}  // namespace

void RegisterBridgeSharedRoutines() {
  // First: the routines after it may read settings.
  core::RegisterInitializationProc([] { SetSettingsLog(&LogSettingsToServerSource); }, "settings log");
  RegisterPlatewiseServerUtilsRoutines();
  RegisterServiceRoutines();
}

}  // namespace sentrova::bridge
