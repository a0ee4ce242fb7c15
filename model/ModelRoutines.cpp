#include "model/ModelRoutines.h"

#include "core/CommCommand.h"
#include "core/StartupRoutines.h"
#include "model/AuditLibrary.h"
#include "model/BookmarkData.h"
#include "model/DeviceDriver.h"
#include "model/DeviceDriverTypes.h"
#include "model/EventsLibrary.h"
#include "model/FailoverLibrary.h"
#include "model/GlobalEventsLibrary.h"
#include "model/IODevicesLibrary.h"
#include "model/ServerHealthMonitorLibrary.h"
#include "model/SystemObjectsLibrary.h"

namespace sentrova::model {

void RegisterModelRoutines() {
  core::RegisterInitializationProc(&InitializeSystemObjectsLibrary, "system objects");
  core::RegisterInitializationProc(&ReadMaintenanceMode, "driver maintenance mode");
  core::RegisterInitializationProc(&SubscribeClientTitles, "driver client titles");
  core::RegisterFinalizationProc(&UnsubscribeClientTitles, "driver client titles");

  core::RegisterCommandMapProc(RegisterBookmarkCommands);
  core::RegisterCommandMapProc(RegisterSystemObjectsCommands);
  core::RegisterCommandMapProc(RegisterEventsCommands);
  core::RegisterCommandMapProc(RegisterAuditCommands);
  core::RegisterCommandMapProc(RegisterIODevicesCommands);
  core::RegisterCommandMapProc(RegisterFailoverCommands);
  core::RegisterCommandMapProc(RegisterServerHealthMonitorCommands);
  core::RegisterCommandMapProc(RegisterGlobalEventsCommands);
}

}  // namespace sentrova::model
