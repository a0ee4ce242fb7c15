#include "bridge/shared/BridgeSharedRoutines.h"

#include <string_view>

#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "bridge/shared/Service.h"
#include "core/StartupRoutines.h"
#include "platform/ThreadPriority.h"

namespace sentrova::bridge {

namespace {

void LogToServerSource(std::string_view line) { TPlatewiseLog::Log(TPlatewiseLog::kServerSource, line); }

}  // namespace

void RegisterBridgeSharedRoutines() {
  // First: the routines after it may read settings.
  core::RegisterInitializationProc([] { SetSettingsLog(&LogToServerSource); }, "settings log");
  // A thread refused the priority it asks for runs at normal: the log hears it
  // once (what was refused before this ran is told now).
  core::RegisterInitializationProc([] { platform::SetThreadPriorityNotice(&LogToServerSource); },
                                   "thread priority log");
  RegisterPlatewiseServerUtilsRoutines();
  RegisterServiceRoutines();
}

}  // namespace sentrova::bridge
