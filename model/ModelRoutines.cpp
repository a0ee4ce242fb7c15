/*
 * Fills the start-up registry for the object model: the start-up and shutdown routines of each
 * unit that needs them, in the order they must run, then the command registration procedure of
 * each unit with commands. Nothing runs here; the registry calls the routines later, and the
 * command procedures run when the core's command-map routine does.
 */
#include "model/ModelRoutines.h"

#include "core/CommCommand.h"
#include "core/StartupRoutines.h"
#include "model/AnalyticsEdgeServersData.h"
#include "model/AudioLibrary.h"
#include "model/AuditLibrary.h"
#include "model/BookmarkData.h"
#include "model/CamerasLibrary.h"
#include "model/ClientObjectStatusLibrary.h"
#include "model/DeviceDriver.h"
#include "model/DeviceDriverTypes.h"
#include "model/EventsLibrary.h"
#include "model/FailoverLibrary.h"
#include "model/GlobalEventsLibrary.h"
#include "model/IODevicesData.h"
#include "model/IODevicesLibrary.h"
#include "model/MediaProfilesLibrary.h"
#include "model/MobileCameraServerLibrary.h"
#include "model/MediaDevicesData.h"
#include "model/OrvantaUtils.h"
#include "model/PlaybackLibrary.h"
#include "model/RelayLibrary.h"
#include "model/ServerHealthMonitorLibrary.h"
#include "model/SystemObjectsLibrary.h"
#include "model/UsersLibrary.h"

namespace sentrova::model {

void RegisterModelRoutines() {
  // Each routine is handed over with a label; a unit with both a start-up and a shutdown routine
  // uses the same label for the two.
  core::RegisterInitializationProc(&InitializeSystemObjectsLibrary, "system objects");
  core::RegisterInitializationProc(&ReadMaintenanceMode, "driver maintenance mode");
  core::RegisterInitializationProc(&SubscribeClientTitles, "driver client titles");
  core::RegisterFinalizationProc(&UnsubscribeClientTitles, "driver client titles");
  core::RegisterInitializationProc(&CreateMediaDeviceModelsManager, "media device models");
  core::RegisterFinalizationProc(&FreeMediaDeviceModelsManager, "media device models");
  core::RegisterInitializationProc(&CreateIODeviceModelsManager, "IO device models");
  core::RegisterFinalizationProc(&FreeIODeviceModelsManager, "IO device models");
  core::RegisterInitializationProc(&CreateAnalyticsEdgeServerModelsManager, "edge server models");
  core::RegisterFinalizationProc(&FreeAnalyticsEdgeServerModelsManager, "edge server models");
  // Installs this library's recorded-media file-name parser as the core's reader, so later reads
  // of such names go through it.
  core::RegisterInitializationProc(&InitializeOrvantaUtils, "recorded-media file names");
  // The default profiles need no start-up routine because their text is built on first use; only
  // releasing the cache is registered.
  core::RegisterFinalizationProc(&ClearDefaultMediaProfiles, "default media profiles");
  core::RegisterInitializationProc(&SubscribeCameraTexts, "camera bookmark texts");
  core::RegisterFinalizationProc(&UnsubscribeCameraTexts, "camera bookmark texts");
  core::RegisterInitializationProc(&ReadAudioOptions, "audio options");
  core::RegisterFinalizationProc(&ReleaseSystemVolume, "system volume");

  // Queued, not run: each procedure registers its unit's commands only when the core's command-map
  // routine runs them, in this order.
  core::RegisterCommandMapProc(RegisterBookmarkCommands);
  core::RegisterCommandMapProc(RegisterSystemObjectsCommands);
  core::RegisterCommandMapProc(RegisterEventsCommands);
  core::RegisterCommandMapProc(RegisterAuditCommands);
  core::RegisterCommandMapProc(RegisterIODevicesCommands);
  core::RegisterCommandMapProc(RegisterFailoverCommands);
  core::RegisterCommandMapProc(RegisterServerHealthMonitorCommands);
  core::RegisterCommandMapProc(RegisterGlobalEventsCommands);
  core::RegisterCommandMapProc(RegisterCamerasCommands);
  core::RegisterCommandMapProc(RegisterPlaybackCommands);
  core::RegisterCommandMapProc(RegisterMobileCameraServerCommands);
  core::RegisterCommandMapProc(RegisterUsersCommands);
  core::RegisterCommandMapProc(RegisterAudioCommands);
  core::RegisterCommandMapProc(RegisterRelayCommands);
  core::RegisterCommandMapProc(RegisterClientObjectStatusCommands);
}

}  // namespace sentrova::model
