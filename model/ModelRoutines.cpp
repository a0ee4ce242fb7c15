#include "model/ModelRoutines.h"

#include "core/CommCommand.h"
#include "core/StartupRoutines.h"
#include "model/AuditLibrary.h"
#include "model/BookmarkData.h"
#include "model/DeviceDriver.h"
#include "model/DeviceDriverTypes.h"
#include "model/EventsLibrary.h"
#include "model/IODevicesLibrary.h"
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
}

}  // namespace sentrova::model
